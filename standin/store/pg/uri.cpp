#include "uri.h"

#include <libpq-fe.h>

#include <algorithm>
#include <optional>
#include <set>

#include "schemes.h"

namespace standin::store::pg {
namespace {

constexpr std::string_view kPasswordKey = "password";
// libpq's one URI parameter that is no connection setting of its own name.
constexpr std::string_view kSslAlias = "ssl";
constexpr std::string_view kHidden = "***";

// The URI after its scheme as WithoutPassword reads it: the user part ends at the last
// '@', the query starts at the first '?' after it.
struct Split {
  std::string_view scheme;
  std::optional<std::string_view> user_part;  // "alice:s3cret", without the '@'
  std::string_view hosts_and_path;            // "db:5432/xnl"
  std::optional<std::string_view> query;      // without the '?'
};

Split SplitUri(std::string_view uri) {
  Split s;
  const std::size_t scheme = SchemeLength(uri);
  s.scheme = uri.substr(0, scheme);
  std::string_view rest = uri.substr(scheme);
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
    s.user_part = rest.substr(0, at);
    rest = rest.substr(at + 1);
  }
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    s.query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  s.hosts_and_path = rest;
  return s;
}

// The user part as libpq reads it: up to the first '@' before the first '/', whatever
// comes between (a '?' included).
std::optional<std::string_view> LibpqUserPart(std::string_view uri) {
  const std::string_view rest = uri.substr(SchemeLength(uri));
  const std::size_t stop = rest.find_first_of("@/");
  if (stop == std::string_view::npos || rest[stop] != '@') return std::nullopt;
  return rest.substr(0, stop);
}

// The user name as a message shows it: a user part that runs past a '/' or '?' (a
// '@' in a parameter) shows only what comes before them.
std::string_view UserOf(std::string_view user_part) {
  return user_part.substr(0, user_part.find_first_of(":@/?"));
}

std::optional<std::string_view> PasswordOf(std::string_view user_part) {
  const std::size_t colon = user_part.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return user_part.substr(colon + 1);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX decoded as libpq decodes it; nullopt for a malformed escape.
std::optional<std::string> Decoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    const int high = i + 1 < s.size() ? HexValue(s[i + 1]) : -1;
    const int low = i + 2 < s.size() ? HexValue(s[i + 2]) : -1;
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

struct Parameter {
  std::string_view text;  // "key=value"
  std::string_view key;
  std::optional<std::string_view> value;  // none without '='
};

std::vector<Parameter> Parameters(std::string_view query) {
  std::vector<Parameter> out;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view text = query.substr(0, amp);
    const std::size_t eq = text.find('=');
    out.push_back(Parameter{text, text.substr(0, eq),
                            eq == std::string_view::npos ? std::nullopt
                                                         : std::optional<std::string_view>(text.substr(eq + 1))});
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return out;
}

std::string KeyOf(const Parameter& p) { return Decoded(p.key).value_or(std::string(p.key)); }

// The settings libpq takes by name.
const std::set<std::string, std::less<>>& Keywords() {
  static const std::set<std::string, std::less<>> keywords = [] {
    std::set<std::string, std::less<>> out{std::string(kSslAlias)};
    PQconninfoOption* defaults = PQconndefaults();
    for (PQconninfoOption* o = defaults; o && o->keyword; ++o) out.insert(o->keyword);
    PQconninfoFree(defaults);
    return out;
  }();
  return keywords;
}

bool IsSetting(const Parameter& p) { return p.value && Keywords().contains(KeyOf(p)); }

void AddForms(std::vector<std::string>* out, std::string_view raw) {
  if (raw.empty()) return;
  out->emplace_back(raw);
  if (std::optional<std::string> decoded = Decoded(raw); decoded && !decoded->empty())
    out->push_back(*decoded);
}

}  // namespace

bool IsUri(std::string_view name) { return SchemeLength(name) != 0; }

std::string WithoutPassword(std::string_view uri) {
  const Split s = SplitUri(uri);
  std::string out(s.scheme);
  if (s.user_part && !UserOf(*s.user_part).empty()) {
    out += UserOf(*s.user_part);
    out += '@';
  }
  out += s.hosts_and_path;
  if (s.query) {
    std::string kept;
    for (const Parameter& p : Parameters(*s.query)) {
      // A parameter that is no setting may be a piece of a password holding a '&'.
      if (KeyOf(p) == kPasswordKey || !IsSetting(p)) continue;
      if (!kept.empty()) kept += '&';
      kept += p.text;
    }
    if (!kept.empty()) out += "?" + kept;
  }
  return out;
}

std::string Unreadable(std::string_view uri) {
  const Split s = SplitUri(uri);
  const std::optional<std::string_view> libpq = LibpqUserPart(uri);
  if (s.user_part.has_value() != libpq.has_value() || (libpq && libpq->size() != s.user_part->size()))
    return "its user name or password holds a '/', '?' or '@': write them percent-encoded (%2F, %3F, %40)";
  if (!s.query) return {};
  const std::vector<Parameter> parameters = Parameters(*s.query);
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    if (!IsSetting(parameters[i]))
      return "its parameter " + std::to_string(i + 1) +
             " is no connection setting (a value holding '&' is written %26)";
  }
  return {};
}

std::vector<std::string> Passwords(std::string_view uri) {
  std::vector<std::string> out;
  const Split s = SplitUri(uri);
  for (const std::optional<std::string_view>& part : {s.user_part, LibpqUserPart(uri)}) {
    if (!part) continue;
    if (std::optional<std::string_view> password = PasswordOf(*part)) AddForms(&out, *password);
  }
  // The query as WithoutPassword reads it, and from the URI's first '?' on.
  const std::size_t question = uri.find('?');
  for (const std::optional<std::string_view>& query :
       {s.query, question == std::string_view::npos ? std::nullopt
                                                    : std::optional<std::string_view>(uri.substr(question + 1))}) {
    if (!query) continue;
    for (const Parameter& p : Parameters(*query)) {
      if (KeyOf(p) == kPasswordKey && p.value) AddForms(&out, *p.value);
    }
  }
  // Longest first, so that no part of a longer form is left behind a shorter one.
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return out;
}

std::string Struck(std::string text, const std::vector<std::string>& passwords) {
  for (const std::string& password : passwords) {
    for (std::size_t at = text.find(password); at != std::string::npos;
         at = text.find(password, at + kHidden.size())) {
      text.replace(at, password.size(), kHidden);
    }
  }
  return text;
}

}  // namespace standin::store::pg

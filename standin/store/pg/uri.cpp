#include "uri.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "schemes.h"

namespace standin::store::pg {
namespace {

// libpq's one URI parameter that is no connection setting of its own name.
constexpr std::string_view kSslAlias = "ssl";
// Where libpq's user part, hosts and path end (conninfo_uri_parse_options).
constexpr std::string_view kUserPartEnd = "@/";

struct Parameter {
  std::string_view text;  // "key=value"
  std::string_view key;
  std::optional<std::string_view> value;  // none without '='
};

// The URI where libpq reads its parts: the user part up to the first '@' before any
// '/' (a '?' does not end it), its password after the user name's ':', then the hosts
// and the path up to the first '?', then the parameters.
struct Reading {
  std::string_view scheme;
  std::optional<std::string_view> user_part;  // "alice:s3cret", without the '@'
  std::string_view user;
  std::optional<std::string_view> password;
  std::string_view hosts_and_path;  // "db:5432/xnl"
  std::vector<Parameter> parameters;
  bool has_query = false;
};

std::vector<Parameter> Parameters(std::string_view query) {
  std::vector<Parameter> out;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view text = query.substr(0, amp);
    const std::size_t eq = text.find('=');
    out.push_back(Parameter{.text = text,
                            .key = text.substr(0, eq),
                            .value = eq == std::string_view::npos ? std::nullopt
                                                                  : std::optional<std::string_view>(text.substr(eq + 1))});
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return out;
}

Reading Read(std::string_view uri) {
  Reading r;
  r.scheme = uri.substr(0, SchemeLength(uri));
  std::string_view rest = uri.substr(r.scheme.size());
  if (const std::size_t stop = rest.find_first_of(kUserPartEnd); stop != std::string_view::npos && rest[stop] == '@') {
    r.user_part = rest.substr(0, stop);
    rest = rest.substr(stop + 1);
    const std::size_t colon = r.user_part->find(':');
    r.user = r.user_part->substr(0, colon);
    if (colon != std::string_view::npos) r.password = r.user_part->substr(colon + 1);
  }
  const std::size_t question = rest.find('?');
  r.hosts_and_path = rest.substr(0, question);
  if (question != std::string_view::npos) {
    r.has_query = true;
    r.parameters = Parameters(rest.substr(question + 1));
  }
  return r;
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

std::string KeyOf(const Parameter& p) { return Decoded(p.key).value_or(std::string(p.key)); }

// libpq's settings by name, and those it counts as secret (shown as '*').
struct Keywords {
  std::set<std::string, std::less<>> all;
  std::set<std::string, std::less<>> secret;
};

const Keywords& LibpqKeywords() {
  static const Keywords keywords = [] {
    Keywords out;
    out.all.insert(std::string(kSslAlias));
    PQconninfoOption* defaults = PQconndefaults();
    for (PQconninfoOption* o = defaults; o && o->keyword; ++o) {
      out.all.insert(o->keyword);
      if (o->dispchar && o->dispchar[0] == '*') out.secret.insert(o->keyword);
    }
    PQconninfoFree(defaults);
    return out;
  }();
  return keywords;
}

bool IsSetting(const Parameter& p) { return p.value && LibpqKeywords().all.contains(KeyOf(p)); }
bool IsSecret(const Parameter& p) { return LibpqKeywords().secret.contains(KeyOf(p)); }

// The first two causes of Unreadable: libpq would read the URI other than it looks.
std::string Misread(const Reading& r) {
  if (r.user_part && r.user.find('?') != std::string_view::npos)
    return "its user part, read up to the first '@' before any '/', holds a '?': write a '/' before the "
           "parameters (postgresql://HOST/?...), or a '@' in them as %40";
  if (r.hosts_and_path.find('@') != std::string_view::npos)
    return "it holds a '@' after its user part: a user name or password holding '/' or '@', and a host or "
           "database holding '@', are written percent-encoded (%2F, %40)";
  return {};
}

std::string OneLine(const char* text) {
  std::string out;
  for (const char* p = text ? text : ""; *p; ++p) out += (*p == '\n' || *p == '\t') ? ' ' : *p;
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

struct OptionsFree {
  void operator()(PQconninfoOption* o) const { PQconninfoFree(o); }
};

// libpq's own reading: the options, or its message.
std::unique_ptr<PQconninfoOption, OptionsFree> LibpqRead(const std::string& uri, std::string* error) {
  char* message = nullptr;
  std::unique_ptr<PQconninfoOption, OptionsFree> options(PQconninfoParse(uri.c_str(), &message));
  if (!options) *error = message ? OneLine(message) : "out of memory";
  PQfreemem(message);
  return options;
}

bool HasSecretValue(const PQconninfoOption* options) {
  for (const PQconninfoOption* o = options; o && o->keyword; ++o) {
    if (o->dispchar && o->dispchar[0] == '*' && o->val && *o->val) return true;
  }
  return false;
}

bool ReadingHasSecret(const Reading& r) {
  if (r.password && !r.password->empty()) return true;
  return std::any_of(r.parameters.begin(), r.parameters.end(),
                     [](const Parameter& p) { return IsSecret(p) && p.value && !p.value->empty(); });
}

}  // namespace

bool IsUri(std::string_view name) { return SchemeLength(name) != 0; }


bool HasPassword(std::string_view uri) {
  const Reading r = Read(uri);
  if (ReadingHasSecret(r)) return true;
  if (Misread(r).empty()) return false;
  // Where a person may have meant a password: a ':' before a '@' ahead of the parameters.
  const std::string_view rest = uri.substr(r.scheme.size());
  const std::string_view before = rest.substr(0, rest.rfind('@', rest.find('?')));
  return rest.find('@') != std::string_view::npos && before.find(':') != std::string_view::npos;
}

std::string WithoutPassword(std::string_view name) {
  if (!IsUri(name)) return IsMistypedUri(name) ? ShownUpToTheUser(name, SchemeWord(name).size()) : std::string(name);
  const Reading r = Read(name);
  // A parameter that is no setting may be a piece of a secret, and what libpq takes for
  // hosts, path and settings then may be others.
  if (!Misread(r).empty() || !std::all_of(r.parameters.begin(), r.parameters.end(), IsSetting))
    return ShownUpToTheUser(name, r.scheme.size());
  std::string out(r.scheme);
  if (!r.user.empty()) {
    out += r.user;
    out += '@';
  }
  out += r.hosts_and_path;
  std::string kept;
  for (const Parameter& p : r.parameters) {
    if (IsSecret(p)) continue;
    if (!kept.empty()) kept += '&';
    kept += p.text;
  }
  if (!kept.empty()) out += "?" + kept;
  return out;
}

std::string Unreadable(std::string_view uri) {
  const Reading r = Read(uri);
  if (std::string why = Misread(r); !why.empty()) return why;
  for (std::size_t i = 0; i < r.parameters.size(); ++i) {
    if (!IsSetting(r.parameters[i]))
      return "its parameter " + std::to_string(i + 1) + " is no connection setting (a value holding '&' is written %26)";
  }
  // libpq's message quotes what it could not read: only the shown form's is shown.
  std::string error;
  const auto options = LibpqRead(std::string(uri), &error);
  if (!options) {
    std::string shown_error;
    if (!LibpqRead(WithoutPassword(uri), &shown_error)) return shown_error;
    return "a secret of it cannot be read (a '%' in it is written %25)";
  }
  if (HasSecretValue(options.get()) != ReadingHasSecret(r))
    return "libpq reads its password elsewhere than it stands: write it percent-encoded";
  return {};
}

}  // namespace standin::store::pg

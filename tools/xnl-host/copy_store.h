// xnl-host's door to the store for copy: a whole store moved to another that holds
// nothing, on any engine, and checked. Only copy_store.cpp knows the store's copy.
#pragma once

#include <string>

namespace xnlhost {

// The two stores copy names, as the command line's checks read them: each from its
// option, or from XNL_STORE (which may hold a password) where the option was left out.
struct CopyNames {
  std::string from;
  std::string to;
  bool from_environment = false;
  bool to_environment = false;
};

// How a copy ended: copied and checked (counts and digests of both sides equal),
// refused before anything was written, failed with nothing kept, or kept but not as it
// should be (its commit's outcome unknown, or the target read back differs or could not
// be read). *said is a person's sentence of it, with the counts and both digests when
// the copy was kept; it never shows a password.
enum class CopyEnd { kCopied, kRefused, kFailed, kKeptBadly };
CopyEnd CopyStore(const CopyNames& names, std::string* said);

}  // namespace xnlhost

// An address split into its parts and put together again. No percent
// encoding or decoding happens anywhere: the request target is sent exactly
// as the address text has it.
#pragma once

#include <string>

#include "http/textutil.h"

namespace larkvale::http {

class TNetURI {
 public:
  TNetURI() = default;
  explicit TNetURI(const std::string& text) {
    if (!text.empty()) Parse(text);
  }

  std::string Text, Scheme, User, Password, Host, Port, Directory, Resource, Query, Fragment;

  // Replaces every field; never fails (odd text gives odd but defined fields).
  void Parse(const std::string& text);
  // Raises ENetURIException for an empty scheme or host.
  std::string Compose(bool withCredentials = true, bool withFragment = true) const;
  // Stores the full form in `Text`, returns it without credentials and fragment.
  std::string ComposeBare();
  // A host with a colon is an IPv6 literal, written in brackets in an
  // address and in a Host header ("[::1]:8080"); `Host` holds it without them.
  static bool IsBracketHost(const std::string& host);
  static std::string HostForHeader(const std::string& host);
  // Resolves `path` against `base` ("." and ".." segments, runs of slashes).
  static std::string MergePath(const std::string& base, const std::string& path, const std::string& delimiter = "/");
};

// An address as messages, logs and file attributes may show it: without a
// user and password ("http://me:secret@host/a" reads "http://host/a").
// Nothing else changes, so an address without them is returned as it is.
std::string AddressWithoutCredentials(const std::string& address);

}  // namespace larkvale::http

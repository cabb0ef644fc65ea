// SHA-256 on the publisher's side, with OpenSSL: the hash of a release file
// (bound into the .info file and the web stub's download block) and the map
// of an update package (package/map.h), made and checked against the file.
#pragma once

#include <string>

#include "package/digest.h"
#include "package/map.h"
#include "util/error.h"

namespace stubpack {

// Each returns an Error whose reason is the line stubpack prints (it names
// the file); Fault::Refused when the file is not what the map says.

// The SHA-256 of a whole file, read piece by piece.
Error Sha256OfFile(const std::string& path, pkg::Digest* out);

// The map of a package file: its ranges (pkg::MapLayout), each hashed, and
// the whole file's hash, in one pass over the file.
Error MapOfFile(const std::string& path, pkg::PackageMap* out);

// Whether `map` describes the file at path exactly: the file's size and
// SHA-256, and every range's SHA-256 over the file's bytes. The error says
// which does not match.
Error MapMatchesFile(const pkg::PackageMap& map, const std::string& path);

// The name of a package's map: the package's path + ".map".
std::string MapNameOf(const std::string& packagePath);

}  // namespace stubpack

// SHA-256 on the publisher's side, with OpenSSL: the hash of a release file
// (bound into the .info file and the web stub's download block) and the map
// of an update package (package/map.h), made and checked against the file.
#pragma once

#include <string>

#include "package/digest.h"
#include "package/map.h"

namespace stubpack {

// The SHA-256 of a whole file, read piece by piece.
bool Sha256OfFile(const std::string& path, pkg::Digest* out, std::string* error);

// The map of a package file: its ranges (pkg::MapLayout), each hashed, and
// the whole file's hash, in one pass over the file.
bool MapOfFile(const std::string& path, pkg::PackageMap* out, std::string* error);

// Whether `map` describes the file at path exactly: the file's size and
// SHA-256, and every range's SHA-256 over the file's bytes. *error says
// which does not match.
bool MapMatchesFile(const pkg::PackageMap& map, const std::string& path, std::string* error);

// The name of a package's map: the package's path + ".map".
std::string MapNameOf(const std::string& packagePath);

}  // namespace stubpack

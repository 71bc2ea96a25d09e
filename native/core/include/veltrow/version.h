// The application's version, a semantic version ("major.minor.patch", each a decimal number).
#pragma once

#include <string_view>

#include "veltrow/result.h"

namespace veltrow {

struct Version {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
};

// Parses "major.minor.patch", optionally followed by "-pre-release" and/or "+build"; numbers have
// no leading zeros. Fails with "Could not parse the version {text}: ..." otherwise.
Result<Version> parse_version(std::string_view text);

}  // namespace veltrow

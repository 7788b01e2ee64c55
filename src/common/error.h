// The error names of the base layer, seen from namespace common and the layers above it, which
// write them unqualified (Error, Result, Fail) or as common::Error.
#pragma once

#include "base/error.h"

namespace common {

using base::Error;
using base::ErrorKind;
using base::Fail;
using base::Result;
using base::Status;

}  // namespace common

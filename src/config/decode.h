#pragma once

// Decoding the merged layers into the configuration records.

#include "common/error.h"
#include "config/config.h"
#include "config/layers.h"

namespace quillon::config {

// Every field that fails is reported, one line each:
// "decoding failed due to the following error(s):", an empty line, then
// "'<field path>' <reason>" per field.
Result<Config> DecodeConfig(const Layers& layers);

}  // namespace quillon::config

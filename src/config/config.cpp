/*
 * Sets the defaults that the field initialisers in config.h leave empty or off.
 */
#include "config/config.h"

namespace quillon::config {

Config Config::Defaults() {
  Config c;
  c.Directory = ".";
  c.Permissions.Read = true;
  c.RulesBehavior = kRulesOverwrite;
  return c;
}

}  // namespace quillon::config

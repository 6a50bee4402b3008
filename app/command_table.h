#pragma once
// The application's command table: `opened_link` and the seven carrier
// commands, with their arguments decoded in the order each command lists
// them (the managed state first). Every other name is the framework's
// "Command {} not found".
#include "platform/desktop/app.h"

namespace telvo::app {

void install_commands(desktop::AppBuilder& builder);

}  // namespace telvo::app

#pragma once
// The compiled-in context as the desktop framework takes it.
#include "app/app_context.h"
#include "platform/desktop/app.h"

namespace telvo::app {

// The framework's configuration for `context`: identity, the windows to
// create, the asset table as the scheme's source, the window icon and the
// resolved framework commands granted to `main`.
desktop::AppConfig desktop_config(const AppContext& context);

}  // namespace telvo::app

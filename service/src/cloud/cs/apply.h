// Puts a configuration into effect: the first starts the overlay, a later one reloads it or asks for a restart.
#pragma once

#include <string>

namespace orx {

// For CS's tables phase.
bool CS_InitConfig();

// True when the text is applied, unchanged or left for a restart; false after an assert line. Dispatcher.
bool CS_ApplyConfig(const std::string& text);

// Whether the next hop of every configured route can be reached. Dispatcher.
bool CS_AreNextHopsReachable();

// Any thread.
std::string CS_GetConfigSummary();

}  // namespace orx

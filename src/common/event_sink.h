#pragma once
// How a command body that runs for long tells the page how it goes: an event by name with a JSON
// payload, sent by the platform backend to the page (from any thread; the backend takes it to
// its own). Empty where there is no page, as in tavelune-invoke.
#include <functional>
#include <string>

#include "common/command_result.h"

namespace tvl {

using EventSink = std::function<void(const std::string& event, const json& payload)>;

}  // namespace tvl

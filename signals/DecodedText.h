// Decoded signals as text, for the console program and the tests that compare
// with other decoders.
//
//   AppendDecodedText:  EEC1(EngineSpeed: 1000 rpm, TorqueMode: 'Idle')
//   AppendDecodedJson:  "message": "EEC1", "signals": {"EngineSpeed": 1000,
//                       "TorqueMode": 0}, "labels": {"TorqueMode": "Idle"}
//
// Numbers are written in their shortest form that reads back as the same
// double ("0.1", "1000", "1e+300"); a value that is not finite is JSON's null.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "signals/Codec.h"
#include "signals/Database.h"

namespace tarvik::signals {

void AppendNumber(std::string& out, double value);
void AppendJsonString(std::string& out, std::string_view text);

// "Message(Signal: value unit, ...)": the value table's text in quotes where
// the raw value has one, otherwise the number and the unit.
void AppendDecodedText(std::string& out, const Message& message,
                       const std::vector<DecodedSignal>& decoded);

// The three members above, without braces around them; `message` null gives
// "message": null and empty objects.
void AppendDecodedJson(std::string& out, const Message* message,
                       const std::vector<DecodedSignal>& decoded);

}  // namespace tarvik::signals

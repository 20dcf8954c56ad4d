#pragma once
// The climate report, and turning the climate on, off or to a temperature. The conversions stand
// apart from any I/O so they can be tested alone.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bot/context.h"
#include "keybase/chat_types.h"

namespace bot {

// A Celsius value in the unit of the car's display: Fahrenheit when the units are exactly "F".
double displayTemp(double celsius, const std::string& units);

// A word that reads as a whole number ("+70", "070", "-5"), in the display unit.
std::optional<std::int64_t> parseWholeNumber(std::string_view word);

// The whole degrees Celsius to ask the car for, truncated toward zero; nothing when a
// Fahrenheit value is too large to convert.
std::optional<std::int64_t> requestedCelsius(std::int64_t value, const std::string& units);

void currentTemp(const Context& ctx, keybase::ChatMessage m);
void setClimate(const Context& ctx, keybase::ChatMessage m);

}  // namespace bot

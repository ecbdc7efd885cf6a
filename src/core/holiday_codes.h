#pragma once
// Normalisation of the holiday country and region codes that the settings
// store and the holiday service use.
#include <string>
#include <string_view>

namespace tallox {

// Two upper-case letters ("de " → "DE"), or "" when the text is no such code.
std::string normCountry(std::string_view text);

// A subdivision code of the given country ("de-by" with "DE" → "DE-BY"), or ""
// when the text is no such code or belongs to another country.
std::string normRegion(std::string_view country, std::string_view text);

}  // namespace tallox

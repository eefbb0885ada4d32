// The terminal's language: one catalog for the process, chosen before any worker starts and only read after,
// so workers translate without a lock. The layers below the front ends speak it too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace app::console {

// Why the language UseLanguage was asked for cannot be had (the run refuses to start rather than speak
// another); empty when it was, or when none was asked for.
std::string LanguageRefusal();

// A built-in text's plural form for `n` in the chosen language (UTF-8).
std::string TranslatePlural(std::string_view one, std::string_view few, std::string_view many,
                            std::int64_t n);

// A built-in text translated, in the terminal's character set.
std::string Show(std::string_view utf8);

}  // namespace app::console

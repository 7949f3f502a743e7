// The page's texts in each language it speaks, and the choice of language
// for a request. Texts may hold {name} placeholders that the page fills from
// an element's data attributes (width, height, bitDepth, name, status).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillow::service::web {

enum class Language { English, Chinese };

struct PageText {
  const char* key;
  const char* english;
  const char* chinese;
};

std::span<const PageText> page_texts();

// The BCP 47 tag of `language` ("en", "zh").
std::string_view language_tag(Language language);
// The language a tag names ("zh-CN" is Chinese), or nothing for another one.
std::optional<Language> language_of(std::string_view tag);

// An explicit choice (?lang=) first, then the first language of
// Accept-Language that the page speaks (ignoring q=0), else English.
Language choose_language(std::optional<std::string_view> asked,
                         std::optional<std::string_view> accept_language);

// The text `key` in `language` with its placeholders filled from `values`
// (name, value pairs); throws std::out_of_range for an unknown key. Values
// go in as they are: escape the result before it reaches markup.
std::string page_text(Language language, std::string_view key,
                      std::span<const std::pair<std::string_view, std::string>> values = {});

}  // namespace quillow::service::web

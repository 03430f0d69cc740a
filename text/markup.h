// Text escaped for an HTML or XML document.
#pragma once

#include <string>
#include <string_view>

// Appends `text` to `out` as the text of an HTML or XML document: "&", "<" and ">" as
// entities, and '"' as well with `quotes` (text inside a quoted attribute value). Every
// other byte is kept as it is.
void AppendMarkupEscaped(std::string& out, std::string_view text, bool quotes);

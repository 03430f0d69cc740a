// The structured MIME header values a message reader needs: the media type of a
// Content-Type, the type of a Content-Disposition and their parameters, quoted or not, with
// blanks around the "=", and in the RFC 2231 forms (charset and language, percent-escapes,
// continuations "name*0*=", "name*1=").
#pragma once

#include <string>
#include <string_view>

// The media type ("type/subtype") of a Content-Type value in lower case, without blanks;
// empty when the value names none (no "/", or nothing before or after it).
std::string MimeMediaType(std::string_view content_type);

// The first word of a Content-Disposition value ("attachment", "inline") in lower case.
std::string MimeDispositionType(std::string_view disposition);

// The value of the parameter `name` (ignoring letter case) of a header value: an RFC 2231
// value (extended or continued) is preferred over the plain one of that name and is
// converted from its charset to UTF-8; a plain value comes without its quotes and
// backslash escapes. Empty when the parameter is absent.
std::string MimeParameter(std::string_view value, std::string_view name);

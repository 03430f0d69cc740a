// Header text that is not plain ASCII travels in encoded words ('=?charset?B?...?=' or
// '=?charset?Q?...?='). Decoding turns received encoded words into UTF-8 text (the program's
// code page); encoding labels outgoing header text with the charset it is in. Free
// functions without state.
#pragma once

#include <string>
#include <string_view>

#include "mail/mx_email_address.h"

// How the message writer treats 8-bit text.
enum TTransfer { bit7, bit8, iso2022jp };

// The charset the system locale calls for.
enum TMxCharSet { csGB2312, csBig5, csIso2022jp, csEucKR, csIso88591 };

// The RFC 822 specials, for display names: ( ) < > @ , ; : \ " . [ ]
inline constexpr std::string_view kRfc822Specials = "()<>@,;:\\\".[]";

// The charset the language of the system locale (LC_ALL, LC_CTYPE, LANG) calls for.
TMxCharSet SystemCharSet();

// The settings for outgoing header text: the transfer mode (bit8), the encoded-word letter
// ('B' for Chinese, Japanese and Korean locales, 'Q' otherwise) and the charset name, which
// is "UTF-8" since that is the code page all of the program's text is in.
void InitializeISO(TTransfer& transfer, char& header_encoding, std::string& charset);

// `header` with every word that needs it (bytes 0-31, 127-255 or one of `specials`) put into
// encoded words of `charset` with letter 'B' or 'Q'; adjacent words of one run are joined by
// CR LF and a blank, each word at most 75 characters. Under iso2022jp the text is first
// converted from Shift_JIS with Encode2022JP. With charset UTF-8 no character is split
// between two encoded words. A word longer than `long_word` bytes is encoded as well, so
// that it can be folded (RFC 2047 words may carry ASCII): a header line then never has to
// hold it whole.
std::string EncodeHeader(std::string_view header, std::string_view specials, char header_encoding,
                         TTransfer transfer, std::string_view charset,
                         std::size_t long_word = std::string_view::npos);

// The item as header text: its address alone without a name, else the name (encoded when it
// holds 8-bit or control bytes, quoted otherwise) and the address in angle brackets.
std::string EncodeAddressItem(const TMxEMailAddressItem& item, char header_encoding,
                              TTransfer transfer, std::string_view charset);
// The items' header texts joined with ", " (empty for an empty list).
std::string EncodeAddress(const TMxEMailAddressList& list, char header_encoding, TTransfer transfer,
                          std::string_view charset);

// `value` with its encoded words decoded to UTF-8. Words of a charset the system cannot
// convert, and words that are not complete, stay as they are; whitespace between two
// decoded words is removed; NUL characters are removed from the result.
std::string DecodeHeader(std::string_view value);

// Shift_JIS to ISO-2022-JP and back (JIS X 0208; ESC "$B" and the older ESC "$@" both
// select two-byte mode when decoding).
std::string Encode2022JP(std::string_view text);
std::string Decode2022JP(std::string_view text);

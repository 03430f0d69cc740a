// Shared types of the RTF-to-XHTML converter: option sets, log levels, output formats,
// character and paragraph properties, and the converter's exceptions.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>

// A small set over an enumeration with at most 32 values.
template <typename E>
class TRtfxSet {
 public:
  constexpr TRtfxSet() = default;
  constexpr TRtfxSet(std::initializer_list<E> values) {
    for (E v : values) Include(v);
  }
  constexpr bool Contains(E v) const { return (bits_ & Bit(v)) != 0; }
  constexpr void Include(E v) { bits_ |= Bit(v); }
  constexpr void Exclude(E v) { bits_ &= ~Bit(v); }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr bool operator==(const TRtfxSet&) const = default;

 private:
  static constexpr std::uint32_t Bit(E v) { return std::uint32_t{1} << static_cast<unsigned>(v); }
  std::uint32_t bits_ = 0;
};

enum class TLogLevel : std::uint8_t { logInfo, logWarning, logError, logFatal };

enum class TFontOption : std::uint8_t { opFontName, opFontSize, opFontStyle, opFontColor };
using TFontOptions = TRtfxSet<TFontOption>;

enum class TMetaOption : std::uint8_t { moMetaDate, moMetaGenerator };
using TMetaOptions = TRtfxSet<TMetaOption>;

enum class TOutputFormat : std::uint8_t { ofXHTML, ofASCIIText, ofHTMLText };

enum class TFontStyle : std::uint8_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TRtfxSet<TFontStyle>;

enum class TParagraphAlignment : std::uint8_t {
  paNone,
  paLeftJustify,
  paRightJustify,
  paCenter,
  paJustify
};

// nsNumbered: an item of a numbered list (decimal, letters or roman numerals).
enum class TNumberingStyle : std::uint8_t { nsNone, nsBullet, nsNumbered };

struct TCharacterProperties {
  bool Subscript = false;
  bool Superscript = false;
  std::string FontColor = "#000000";
  std::string FontName;
  TFontStyles FontStyle;
  int FontSize = 12;
  // The target of the link the text belongs to ("http:", "https:" or "mailto:"), or empty.
  std::string Link;
  bool operator==(const TCharacterProperties&) const = default;
};

struct TParagraphProperties {
  TParagraphAlignment Alignment = TParagraphAlignment::paLeftJustify;
  TNumberingStyle Numbering = TNumberingStyle::nsNone;
  // The nesting level of a list item, 1 for the outermost list.
  int Level = 1;
  // The paragraph is (part of) a cell of a table.
  bool InTable = false;
  bool operator==(const TParagraphProperties&) const = default;
};

// Every failure of the converter carries the message text that is logged or shown.
class ERtfxError : public std::runtime_error {
 public:
  explicit ERtfxError(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

// A fault in the RTF text that ends the conversion ("ceUnknownCharacter").
class ERtfxConversionError : public ERtfxError {
 public:
  using ERtfxError::ERtfxError;
};

// The input file cannot be read or the output file cannot be written.
class ERtfxFileError : public ERtfxError {
 public:
  using ERtfxError::ERtfxError;
};

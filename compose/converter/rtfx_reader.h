// The converter's RTF reader: tokenises RTF text in one pass, keeps a stack of group
// states, reads the font and colour tables, and drives the writer with characters,
// paragraph marks and attribute changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "compose/converter/rtfx_types.h"

class TRtfxXHTMLBase;
class TRtfxXHTMLWriter;

enum class TRTFKeyType : std::uint8_t { ktChar, ktDest, ktProp, ktFnct, ktFamily };

enum class TRTFProperty : std::uint8_t {
  propPlain,
  propLeftInd,
  propFirstInd,
  propBold,
  propItalic,
  propUnderline,
  propJustL,
  propJustC,
  propJustR,
  propJustified,
  propPard,
  propRed,
  propGreen,
  propBlue,
  propFontSize,
  propFontNumber,
  propFontColor,
  propStrikeOut,
  propBullet,
  propNumbered,
  propDeff,
  propSuper,
  propSub,
  propNoSuper,
  propUnicode
};

enum class TRTFDestination : std::uint8_t {
  destUnknown,
  destFontTable,
  destFileTable,
  destColorTable,
  destStyleSheet,
  destRevisionTable,
  destListTable,
  destTemplate,
  destBodyText,
  destBookmark,
  destInformation,
  destUpr,
  destBullet
};

enum class TRTFFunction : std::uint8_t {
  fnctBin,
  fnctHex,
  fnctSkipDest,
  fnctPar,
  fnctPlain,
  fnctTrowd,
  fnctCell,
  fnctRow,
  fnctSkipWord
};

enum class TDocumentGroup : std::uint8_t {
  dgUnknown,
  dgBody,
  dgFontTable,
  dgFileTable,
  dgColorTable,
  dgStyleSheet,
  dgRevisionTable,
  dgInformation,
  dgBookmark,
  dgTemplate,
  dgListTable,
  // The instruction of a field (a link's target, say), collected rather than shown.
  dgFieldInstruction,
  // The marker of a list item ("1.", a bullet), read for the kind of list it starts.
  dgListText
};

enum class TDestState : std::uint8_t { dsNormal, dsSkipping };

enum class TInternalState : std::uint8_t { isNorm, risBin, risHex };

// One entry of the table of known control words and symbols.
struct TTokenDef {
  std::string_view Word;
  std::int32_t DefaultValue;
  bool UseDefault;
  TRTFKeyType Kind;
  TRTFProperty Property;
  unsigned char Character;
  TRTFDestination Destination;
  TRTFFunction Function;
};

// The 90 known control words and symbols.
extern const TTokenDef tokenTable[90];
// The entry of the table for a control word or symbol, matched whole and with its letter
// case, or null when the reader does not know the word.
const TTokenDef* FindToken(std::string_view word);

struct TFontDescriptor {
  std::string Name;
};

// The state saved at "{" and restored at the matching "}".
struct TReaderProperties {
  TCharacterProperties Character;
  TParagraphProperties Paragraph;
  TDestState DestState;
  TInternalState InternalState;
  TDocumentGroup DocumentGroup;
  int UnicodeSkipCount;
  int CodePage;
  bool Hidden;
  // How many nested groups saved this same state (consecutive equal states share a record).
  std::uint32_t Repeats = 1;
  bool SameState(const TReaderProperties& other) const {
    return Character == other.Character && Paragraph == other.Paragraph &&
           DestState == other.DestState && InternalState == other.InternalState &&
           DocumentGroup == other.DocumentGroup && UnicodeSkipCount == other.UnicodeSkipCount &&
           CodePage == other.CodePage && Hidden == other.Hidden;
  }
};

class TRtfxXHTMLReader {
 public:
  // Saved states that differ from the one before them; nested groups that save the same
  // state share one record. Past this many records a group keeps the state of the deepest
  // saved one; it bounds the memory a hostile document can make the reader hold.
  static constexpr std::size_t kMaxSavedGroups = 100000;

  TRtfxXHTMLReader(TRtfxXHTMLBase* component, TRtfxXHTMLWriter* writer);
  ~TRtfxXHTMLReader();
  TRtfxXHTMLReader(const TRtfxXHTMLReader&) = delete;
  TRtfxXHTMLReader& operator=(const TRtfxXHTMLReader&) = delete;

  // Reads the whole text. A "\\'" not followed by two hexadecimal digits is dropped with
  // the (at most two) text characters it stands before.
  void convertRTFToHTML(std::string_view text);

  void pushRTFState();
  void popRTFState();
  void SetProperty(TRTFProperty property, std::int32_t value);
  void SetDocGroup(TDocumentGroup group) { document_group_ = group; }
  void SetSkipUnknownDestination(bool flag) { skip_unknown_destination_ = flag; }
  void finishColorTableEntry();
  void finishFontTable();
  std::string GetFontNameByNr(std::int32_t number);

  TDocumentGroup DocumentGroup() const { return document_group_; }
  TDestState DestState() const { return dest_state_; }
  int GroupDepth() const { return depth_; }
  // The records of saved states (see kMaxSavedGroups).
  std::size_t SavedGroupCount() const { return stack_.size(); }
  const std::vector<std::string>& ColorTable() const { return color_table_; }
  std::size_t FontCount() const { return fonts_.size(); }

 private:
  unsigned char At(std::size_t pos) const {
    return pos < text_.size() ? static_cast<unsigned char>(text_[pos]) : 0;
  }
  void ReadControl();
  void Lookup(std::string_view word, bool has_parameter, std::int32_t parameter);
  void ReadHexEscape();
  // Chooses the code page of the font with this number, when its character set names one.
  void SelectFontCodePage(std::int32_t font_number);
  void FinishListText();
  void DeliverByte(unsigned char c);
  void DeliverCodePoint(std::uint32_t code_point);
  void HandleUnicode(std::int32_t value);
  void DeliverUnicodeValue(std::uint32_t code_point);
  void FlushPendingSurrogate();
  void StoreFont();
  void CheckProgress();

  TRtfxXHTMLBase* component_;
  TRtfxXHTMLWriter* writer_;

  std::string_view text_;
  std::size_t pos_ = 0;

  int depth_ = 0;
  std::size_t unsaved_groups_ = 0;
  bool skip_unknown_destination_ = false;
  // The paragraph's numbering ("\pn") counts numbers, not bullets; until \pard.
  bool numbered_list_ = false;
  TDestState dest_state_ = TDestState::dsNormal;
  TInternalState internal_state_ = TInternalState::isNorm;
  TDocumentGroup document_group_ = TDocumentGroup::dgBody;
  std::uint32_t last_parameter_ = 0;
  std::uint32_t pending_bin_count_ = 0;

  std::int32_t default_font_number_ = 0;
  std::int32_t current_font_number_ = 0;
  std::string font_name_;
  int red_ = 0;
  int green_ = 0;
  int blue_ = 0;
  std::vector<std::string> color_table_;
  std::vector<std::pair<std::string, TFontDescriptor>> fonts_;
  std::unordered_map<std::string, std::size_t> font_index_;
  std::size_t finished_fonts_ = 0;
  std::vector<TReaderProperties> stack_;

  // Fallback characters after "\u": how many follow each one, and how many remain.
  int unicode_skip_count_ = 1;
  int unicode_skip_left_ = 0;
  // The first half of a character written as a UTF-16 surrogate pair.
  std::uint32_t pending_high_surrogate_ = 0;

  // The code page of 8-bit text ("ansicpg", "mac", "pc", "pca"): 1252 is read as Windows-1252
  // by the writer; any other has its bytes 128..255 converted here (0: no character), and
  // a double-byte code page keeps the lead byte of a character until its second byte.
  int code_page_ = 1252;
  bool double_byte_ = false;
  // The table of the current single-byte code page, held in code_page_tables_.
  const std::vector<std::uint32_t>* high_bytes_ = nullptr;
  unsigned char pending_lead_ = 0;
  // The tables of the single-byte code pages met so far, and the converter of the current
  // double-byte one, so a document that names code pages often converts each once.
  std::unordered_map<int, std::vector<std::uint32_t>> code_page_tables_;
  std::shared_ptr<void> double_byte_converter_;
  void SetCodePage(int code_page);
  // The code page the document names for its 8-bit text, and those of its fonts.
  int document_code_page_ = 1252;
  std::unordered_map<std::int32_t, int> font_code_pages_;
  std::int32_t table_font_number_ = 0;
  std::unordered_map<int, std::shared_ptr<void>> double_byte_converters_;
  // Hidden text ("\\v") is not shown.
  bool hidden_ = false;
  // The instruction of the current field and the link target read from it.
  std::string field_instruction_;
  std::string field_link_;
  // The text of a list item's marker.
  std::string list_text_;
  // The kind of list the marker read for the current paragraph starts; it outlasts a
  // "\\pard" after the marker, as word processors write the marker before the paragraph's
  // own properties.
  TNumberingStyle last_marker_ = TNumberingStyle::nsNone;
  // True when `c` was taken as (part of) a character of the code page.
  bool DeliverCodePageByte(unsigned char c);
  // Control words read beside the token table: typographic characters, line breaks,
  // fields and code pages. True when `word` was one of them.
  bool LookupTextWord(std::string_view word, bool has_parameter, std::int32_t parameter);

  std::size_t progress_step_ = 0;
  std::size_t progress_mark_ = 0;
  int progress_position_ = 0;
  bool stopped_ = false;
};

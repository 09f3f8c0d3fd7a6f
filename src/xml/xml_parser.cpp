#include "xml/xml_parser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/owned_file.h"
#include "xml/xml_text.h"
#include "xml/xml_tree_builder.h"

namespace {

struct ClearTag {
  const char* opening;
  std::size_t length;
  const char* closing;
};

// Tried in this order at every <, with regard to case.
constexpr ClearTag ClearTagTable[] = {
    {"<![CDATA[", 9, "]]>"},
    {"<!DOCTYPE", 9, ">"},
    {"<!--", 4, "-->"},
    {"<PRE>", 5, "</PRE>"},
};
constexpr const ClearTag& DoctypeTag = ClearTagTable[1];
constexpr const ClearTag& CommentTag = ClearTagTable[2];
constexpr const char* DoctypeSubsetEnd = "]>";

enum class TokenKind {
  Text,
  Quoted,
  TagOpen,
  EndTagOpen,
  DeclarationOpen,
  TagClose,
  EmptyTagClose,
  Equals,
  Clear,
  EndOfText,
};

struct Token {
  TokenKind kind;
  const char* start;
  std::size_t length;
  const ClearTag* clear = nullptr;
  bool withoutAmpersand = false;  // known to hold no &: a quoted value, scanned for it anyway
};

// What ParseAttributes leaves behind: the element is complete, its content
// follows, or the parse stops.
enum class StartTagEnd { Complete, Content, Stop };

// Where the text run that starts at p ends; textEnd is the text's zero byte.
const char* RunEnd(const char* p, const char* textEnd) {
  for (;;) {
    for (; textEnd - p >= 8; p += 8) {
      if (uint64_t stops = RunStopMask(LoadWord(p)); stops != 0) {
        p += FirstFlaggedByte(stops);
        break;
      }
    }
    while (!HasClass(*p, RunStopByte)) {
      ++p;
    }
    if (IsLead(*p)) {
      p = StepChar(p);
    } else if (*p == '/' && p[1] != '>') {
      ++p;
    } else {
      return p;
    }
  }
}

// Whether the byte after a < may make it more than the start of an element's
// start tag (MarkupToken tells what).
bool OpensOtherMarkup(char byte) {
  return byte == '!' || byte == 'P' || byte == '/' || byte == '?';
}

bool IsTagNameEnd(char byte) {
  return IsSpace(byte) || byte == '/' || byte == '<' || byte == '>' || byte == '=';
}

// The end-tag name is read in place: it must begin with the element's name,
// case aside, and end right after it.
bool TagNameMatches(const char* elementName, const char* candidate) {
  if (elementName == nullptr) {
    return false;
  }
  // End tags mostly repeat the name as it was written: case is folded only
  // from the first byte that differs.
  std::size_t i = 0;
  while (elementName[i] != '\0' && elementName[i] == candidate[i]) {
    ++i;
  }
  for (; elementName[i] != '\0'; ++i) {
    if (FoldCase(elementName[i]) != FoldCase(candidate[i])) {
      return false;
    }
  }
  return IsTagNameEnd(candidate[i]);
}

// prefix is in lower case.
bool StartsWithIgnoringCase(const char* text, const char* prefix, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (FoldCase(text[i]) != prefix[i]) {
      return false;
    }
  }
  return true;
}

int DigitValue(char byte, bool hexadecimal) {
  if (byte >= '0' && byte <= '9') return byte - '0';
  if (!hexadecimal) return -1;
  if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
  if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
  return -1;
}

// The code of a numeric reference's digits, or 0 with the value in value.
int ReadReference(const char* digits, const char* end, bool hexadecimal, unsigned* value) {
  unsigned number = 0;
  for (const char* p = digits; p < end; ++p) {
    int digit = DigitValue(*p, hexadecimal);
    if (digit < 0) {
      return XmlBadEntity;
    }
    number = number * (hexadecimal ? 16 : 10) + static_cast<unsigned>(digit);
    if (number > 255) {
      number = 256;
    }
  }
  if (number > 255) {
    return XmlCharacterTooLarge;
  }
  // A zero byte would silently cut the text short.
  if (number == 0) {
    return XmlBadEntity;
  }
  *value = number;
  return XmlOk;
}

// Writes the code point's one to four bytes and returns the place after them.
char* PutUtf8(char* out, unsigned codePoint) {
  if (codePoint < 0x80) {
    *out++ = static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    *out++ = static_cast<char>(0xC0 | (codePoint >> 6));
    *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (codePoint >> 12));
    *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (codePoint >> 18));
    *out++ = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
  }
  return out;
}

// Where the character that covers the byte at target ends, stepping from
// start, a character boundary before target. That is target itself unless a
// malformed sequence swallows it: only then is it worth stepping.
const char* CharacterEnd(const char* start, const char* target) {
  if (target - start >= 3 && ((target[-1] | target[-2] | target[-3]) & 0x80) == 0) {
    return target;
  }
  const char* check = target - start > 3 ? target - 3 : start;
  bool mayBeSwallowed = false;
  for (const char* p = check; p < target; ++p) {
    mayBeSwallowed = mayBeSwallowed || Utf8Length(static_cast<unsigned char>(*p)) > target - p;
  }
  if (!mayBeSwallowed) {
    return target;
  }
  const char* p = start;
  while (p < target) {
    p = StepChar(p);
  }
  return p;
}

// The entity of EntityTable that starts at p, letters in any case, lying
// within the span; null when there is none.
const Entity* MatchEntity(const char* p, const char* end) {
  std::size_t left = static_cast<std::size_t>(end - p);
  // &amp; as usually written, without folding.
  if (left >= 5 && std::memcmp(p, "&amp;", 5) == 0) {
    return &EntityTable[0];
  }
  char second = FoldCase(p[1]);
  for (const Entity& entity : EntityTable) {
    if (second == entity.text[1] && left >= entity.length &&
        StartsWithIgnoringCase(p, entity.text, entity.length)) {
      return &entity;
    }
  }
  return nullptr;
}

class Parser {
 public:
  Parser(const char* text, std::size_t length)
      : position_(text), pendingText_(text), textEnd_(text + length), builder_(text, length) {}

  // ParseElementContent of the document node, with the open elements on the
  // builder's stack instead of the call stack.
  void Parse();
  XmlNode TakeDocument() { return builder_.TakeDocument(); }
  int Error() const { return error_; }
  // Where the code refers to: the warning mark for code 1, else the position.
  const char* ErrorPlace() const { return error_ == XmlUnclosedElement ? warningMark_ : position_; }

 private:
  Token NextToken();
  Token RunToken(const char* start);
  Token QuoteToken(const char* quote);
  Token MarkupToken(const char* open);
  const char* NextTagStart();
  const char* FindTagStart(const char* from) const;
  const char* ScanForTagStart(const char* from) const;
  bool ParseStartTag(bool isDeclaration);
  StartTagEnd ParseAttributes();
  StartTagEnd EndStartTag(const Token& token, Token name);
  StartTagEnd CloseStartTag(bool complete);
  StartTagEnd StopInStartTag(const Token& token);
  bool AppendValue(const Token& name, const Token& value);
  bool ParseEndTag();
  bool CloseInnermost();
  void EndOfText();
  bool ParseClear(const ClearTag& tag);
  bool TakePendingText(const char* end);
  bool AppendAttributeValue(const Token& name, const char* value, std::size_t length,
                            bool withoutAmpersand);
  bool DecodeEntities(const char* span, std::size_t length);
  bool Fail(int code) {
    error_ = code;
    return false;
  }

  const char* position_;
  const char* pendingText_;  // null when none
  const char* warningMark_ = nullptr;
  const char* pendingEndTag_ = nullptr;  // null when none
  const char* textEnd_;                  // the text's zero byte
  int error_ = XmlOk;
  XmlTreeBuilder builder_;
};

void Parser::Parse() {
  for (;;) {
    const char* tagStart = NextTagStart();
    position_ = tagStart;
    if (*tagStart == '\0') {
      EndOfText();
      return;
    }
    // Most tags are start tags of elements: they go straight to their name.
    if (!OpensOtherMarkup(tagStart[1])) {
      position_ = tagStart + 1;
      if ((pendingText_ != nullptr && !TakePendingText(tagStart)) || !ParseStartTag(false)) {
        return;
      }
      continue;
    }
    Token token = MarkupToken(tagStart);
    if (pendingText_ != nullptr && !TakePendingText(tagStart)) {
      return;
    }
    bool goOn = false;
    switch (token.kind) {
      case TokenKind::Clear:
        goOn = ParseClear(*token.clear);
        pendingText_ = position_;
        break;
      case TokenKind::EndTagOpen:
        goOn = ParseEndTag();
        break;
      default:
        goOn = ParseStartTag(token.kind == TokenKind::DeclarationOpen);
        break;
    }
    if (!goOn) {
      return;
    }
  }
}

// Inlined: it runs for every token of a start tag.
[[gnu::always_inline]] inline Token Parser::NextToken() {
  const char* p = position_;
  while (IsSpace(*p)) {
    ++p;
  }
  if (!HasClass(*p, MarkupByte)) {
    return RunToken(p);
  }
  switch (*p) {
    case '\0':
      position_ = p;
      return {TokenKind::EndOfText, p, 0};
    case '"':
    case '\'':
      return QuoteToken(p);
    case '<':
      return MarkupToken(p);
    case '=':
      position_ = p + 1;
      return {TokenKind::Equals, p, 1};
    case '>':
      position_ = p + 1;
      return {TokenKind::TagClose, p, 1};
    default:
      break;
  }
  if (p[1] != '>') {
    return RunToken(p);
  }
  position_ = p + 2;
  return {TokenKind::EmptyTagClose, p, 2};
}

[[gnu::always_inline]] inline Token Parser::RunToken(const char* start) {
  const char* end = RunEnd(start, textEnd_);
  position_ = IsSpace(*end) ? end + 1 : end;
  return {TokenKind::Text, start, static_cast<std::size_t>(end - start)};
}

// An unterminated quote is a text token of the quote alone.
[[gnu::always_inline]] inline Token Parser::QuoteToken(const char* quote) {
  const char* p = quote + 1;
  bool withoutAmpersand = true;
  for (;;) {
    for (; textEnd_ - p >= 8; p += 8) {
      if (uint64_t stops = QuoteStopMask(LoadWord(p), *quote); stops != 0) {
        p += FirstFlaggedByte(stops);
        break;
      }
    }
    while (!HasClass(*p, QuoteStopByte)) {
      ++p;
    }
    if (*p == *quote || *p == '<' || *p == '\0') {
      break;
    }
    withoutAmpersand = withoutAmpersand && *p != '&';
    p = StepChar(p);
  }
  if (*p == *quote) {
    position_ = p + 1;
    return {TokenKind::Quoted, quote, static_cast<std::size_t>(p + 1 - quote), nullptr,
            withoutAmpersand};
  }
  position_ = quote + 1;
  return {TokenKind::Text, quote, 1};
}

Token Parser::MarkupToken(const char* open) {
  if (open[1] == '!' || open[1] == 'P') {
    // The openings differ in their first three bytes.
    for (const ClearTag& tag : ClearTagTable) {
      if (open[2] == tag.opening[2] && std::strncmp(open, tag.opening, tag.length) == 0) {
        position_ = open + tag.length;
        return {TokenKind::Clear, open, tag.length, &tag};
      }
    }
  }
  if (open[1] == '/') {
    position_ = open + 2;
    return {TokenKind::EndTagOpen, open, 2};
  }
  if (open[1] == '?') {
    position_ = open + 2;
    return {TokenKind::DeclarationOpen, open, 2};
  }
  position_ = open + 1;
  return {TokenKind::TagOpen, open, 1};
}

// Between tags there is mostly white space only: then the pending text goes
// without being looked at again.
const char* Parser::NextTagStart() {
  const char* p = position_;
  while (IsSpace(*p)) {
    ++p;
  }
  if (*p != '<') {
    return FindTagStart(p);
  }
  pendingText_ = nullptr;
  return p;
}

// In content only a < can start a token that matters: quotes never reach past
// one, and everything else between tags belongs to the pending text. The
// short gaps between tags are looked through in place, long texts by strchr.
const char* Parser::FindTagStart(const char* from) const {
  const char* p = from;
  for (int i = 0; i < 16; ++i, ++p) {
    if (*p == '<' || *p == '\0') {
      return CharacterEnd(from, p) == p ? p : ScanForTagStart(from);
    }
  }
  return ScanForTagStart(from);
}

const char* Parser::ScanForTagStart(const char* from) const {
  const char* p = from;
  for (;;) {
    const char* found = std::strchr(p, '<');
    if (found == nullptr) {
      return p + std::strlen(p);
    }
    const char* next = CharacterEnd(p, found);
    if (next == found) {
      return found;
    }
    p = next;
  }
}

bool Parser::ParseStartTag(bool isDeclaration) {
  Token name = NextToken();
  if (name.kind != TokenKind::Text) {
    return Fail(XmlMissingTagName);
  }
  builder_.AddChildElement(name.start, name.length, isDeclaration);
  return ParseAttributes() != StartTagEnd::Stop;
}

// A start tag is a run of attributes, each a name that may be followed by =
// and a value, up to > or />. Each token decides what the next may be, as
// in a state machine whose states are the places in this loop.
StartTagEnd Parser::ParseAttributes() {
  Token token = NextToken();
  for (;;) {
    if (token.kind == TokenKind::EmptyTagClose || token.kind == TokenKind::TagClose) {
      return CloseStartTag(token.kind == TokenKind::EmptyTagClose);
    }
    if (token.kind != TokenKind::Text) {
      return StopInStartTag(token);
    }
    Token name = token;
    // name="value" without spaces, the usual form, skips the = token.
    if (*position_ == '=' && (position_[1] == '"' || position_[1] == '\'')) {
      token = QuoteToken(position_ + 1);
    } else {
      token = NextToken();
      if (token.kind == TokenKind::Text) {
        builder_.AppendAttribute(name.start, name.length, nullptr, 0);
        continue;
      }
      if (token.kind != TokenKind::Equals) {
        return EndStartTag(token, name);
      }
      token = NextToken();
      if (token.kind != TokenKind::Text && token.kind != TokenKind::Quoted) {
        return StopInStartTag(token);
      }
    }
    if (!AppendValue(name, token)) {
      return StartTagEnd::Stop;
    }
    token = NextToken();
  }
}

// The token after an attribute, or after the element's name, which closes
// the start tag if it can; name is an attribute still without value, of
// length 0 when there is none.
StartTagEnd Parser::EndStartTag(const Token& token, Token name) {
  if (token.kind != TokenKind::TagClose && token.kind != TokenKind::EmptyTagClose) {
    return StopInStartTag(token);
  }
  bool complete = token.kind == TokenKind::EmptyTagClose;
  const XmlNodeData* element = builder_.Innermost();
  // A declaration ends in ?>; only one below the top is closed by it.
  if (name.length > 0 && element->isDeclaration && name.start[name.length - 1] == '?') {
    --name.length;
    complete = complete || element->parent->parent != nullptr;
  }
  if (name.length > 0) {
    builder_.AppendAttribute(name.start, name.length, nullptr, 0);
  }
  return CloseStartTag(complete);
}

// The start tag is over: the element is complete (/>) or its content follows.
[[gnu::always_inline]] inline StartTagEnd Parser::CloseStartTag(bool complete) {
  pendingText_ = position_;
  if (complete) {
    builder_.Compact(position_);
    return StartTagEnd::Complete;
  }
  builder_.EndStartTag();
  return StartTagEnd::Content;
}

// The text ends inside the start tag, or the token cannot stand there.
StartTagEnd Parser::StopInStartTag(const Token& token) {
  if (token.kind == TokenKind::EndOfText) {
    EndOfText();
  } else {
    Fail(XmlBadStartTag);
  }
  return StartTagEnd::Stop;
}

// The value of a declaration may end in the ? of its ?>.
bool Parser::AppendValue(const Token& name, const Token& value) {
  const char* start = value.start;
  std::size_t length = value.length;
  if (builder_.Innermost()->isDeclaration && start[length - 1] == '?') {
    --length;
  }
  if (value.kind == TokenKind::Quoted) {
    ++start;
    length -= 2;
  }
  return AppendAttributeValue(name, start, length, value.withoutAmpersand);
}

bool Parser::ParseEndTag() {
  Token name = NextToken();
  if (name.kind != TokenKind::Text || NextToken().kind != TokenKind::TagClose) {
    return Fail(XmlBadEndTag);
  }
  pendingText_ = position_;
  if (!TagNameMatches(builder_.Innermost()->name, name.start)) {
    error_ = XmlUnclosedElement;
    warningMark_ = position_;
    pendingEndTag_ = name.start;
  }
  return CloseInnermost();
}

// The innermost element is complete. An end tag still pending closes the
// enclosing elements up to the one it names; false when the parse is over.
bool Parser::CloseInnermost() {
  for (;;) {
    if (builder_.AtDocument()) {
      return false;
    }
    builder_.Compact(position_);
    if (pendingEndTag_ == nullptr) {
      return true;
    }
    if (builder_.AtDocument()) {
      return Fail(XmlUnmatchedEndTag);
    }
    if (TagNameMatches(builder_.Innermost()->name, pendingEndTag_)) {
      pendingEndTag_ = nullptr;
    }
  }
}

void Parser::EndOfText() {
  const XmlNodeData* element = builder_.Innermost();
  if (!element->isDeclaration && element->parent != nullptr) {
    error_ = XmlUnclosedElement;
    warningMark_ = position_;
  }
  TakePendingText(position_);
}

bool Parser::ParseClear(const ClearTag& tag) {
  const char* start = position_;
  const char* closing = tag.closing;
  const char* end = nullptr;
  if (&tag == &DoctypeTag) {
    // A < before the first > means an internal subset, which runs to ]>.
    const char* p = start;
    while (*p != '\0' && *p != '<' && *p != '>') {
      p = StepChar(p);
    }
    if (*p == '<') {
      closing = DoctypeSubsetEnd;
      end = std::strstr(start, closing);
    } else if (*p == '>') {
      end = p;
    }
  } else {
    end = std::strstr(start, closing);
  }
  if (end == nullptr) {
    return Fail(XmlUnclosedClear);
  }
  position_ = end + std::strlen(closing);
  if (end > start) {
    builder_.AppendClear(start, static_cast<std::size_t>(end - start), tag.opening, closing);
  }
  return true;
}

bool Parser::TakePendingText(const char* end) {
  if (pendingText_ == nullptr) {
    return true;
  }
  const char* start = pendingText_;
  pendingText_ = nullptr;
  while (start < end && IsSpace(*start)) {
    ++start;
  }
  while (end > start && IsSpace(end[-1])) {
    --end;
  }
  if (start == end) {
    return true;
  }
  std::size_t length = static_cast<std::size_t>(end - start);
  if (builder_.EndsWithTextAndClear(CommentTag.opening)) {
    builder_.ReopenLastText();
    if (!DecodeEntities(start, length)) {
      return false;
    }
    builder_.ExtendLastText();
  } else if (std::memchr(start, '&', length) == nullptr) {
    builder_.AppendText(start, length);
  } else {
    std::size_t mark = builder_.DecodedBytes().size();
    if (!DecodeEntities(start, length)) {
      return false;
    }
    builder_.AppendDecodedText(mark);
  }
  return true;
}

// A value without & is copied as it stands.
bool Parser::AppendAttributeValue(const Token& name, const char* value, std::size_t length,
                                  bool withoutAmpersand) {
  if (withoutAmpersand || std::memchr(value, '&', length) == nullptr) {
    builder_.AppendAttribute(name.start, name.length, value, length);
    return true;
  }
  std::vector<char>& decoded = builder_.DecodedBytes();
  std::size_t mark = decoded.size();
  if (!DecodeEntities(value, length)) {
    return false;
  }
  builder_.AppendAttribute(name.start, name.length, decoded.data() + mark, decoded.size() - mark);
  decoded.resize(mark);
  return true;
}

// Appends the decoded span to the builder's decoded bytes. A malformed entity
// fails at once with code 12; a reference with a bad value fails only at the
// end, so that a malformed entity after it still decides the code.
bool Parser::DecodeEntities(const char* span, std::size_t length) {
  std::vector<char>& decoded = builder_.DecodedBytes();
  std::size_t mark = decoded.size();
  decoded.resize(mark + length);
  char* out = decoded.data() + mark;
  const char* p = span;
  const char* end = span + length;
  int valueError = XmlOk;
  while (p < end) {
    auto* ampersand =
        static_cast<const char*>(std::memchr(p, '&', static_cast<std::size_t>(end - p)));
    const char* plainEnd = ampersand == nullptr ? end : std::min(CharacterEnd(p, ampersand), end);
    CopyBytes(out, p, static_cast<std::size_t>(plainEnd - p));
    out += plainEnd - p;
    p = plainEnd;
    if (p != ampersand) {
      continue;
    }
    if (end - p >= 3 && p[1] == '#') {
      bool hexadecimal = p[2] == 'x' || p[2] == 'X';
      const char* digits = p + (hexadecimal ? 3 : 2);
      const char* semicolon = digits;
      while (semicolon < end && *semicolon != ';' && *semicolon != '\0') {
        ++semicolon;
      }
      if (semicolon >= end || *semicolon != ';') {
        decoded.resize(mark);
        return Fail(XmlBadEntity);
      }
      unsigned value = 0;
      int code = ReadReference(digits, semicolon, hexadecimal, &value);
      if (code != XmlOk && valueError == XmlOk) {
        valueError = code;
      }
      // At most 255, so at most two bytes: never longer than the reference.
      out = code == XmlOk ? PutUtf8(out, value) : out;
      p = semicolon + 1;
      continue;
    }
    const Entity* match = MatchEntity(p, end);
    if (match == nullptr) {
      decoded.resize(mark);
      return Fail(XmlBadEntity);
    }
    *out++ = match->character;
    p += match->length;
  }
  if (valueError != XmlOk) {
    decoded.resize(mark);
    return Fail(valueError);
  }
  decoded.resize(static_cast<std::size_t>(out - decoded.data()));
  return true;
}

void LocateError(const char* text, const char* place, XmlResults* results) {
  int line = 1;
  int column = 1;
  for (const char* p = text; p < place && *p != '\0'; p = StepChar(p)) {
    if (*p == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  results->line = line;
  results->column = column;
}

XmlNode Report(XmlResults* results, int code, XmlNode node) {
  if (results != nullptr) {
    *results = XmlResults{code, 0, 0};
  }
  return node;
}

bool LooksLikeUtf16(const unsigned char* bytes, std::size_t size) {
  if (size < 2) {
    return false;
  }
  if (bytes[0] == 0xFF && bytes[1] == 0xFE) {
    return true;
  }
  std::size_t zeros = 0;
  for (std::size_t i = 1; i < size; i += 2) {
    zeros += bytes[i] == 0 ? 1 : 0;
  }
  return zeros * 2 >= size / 2;
}

// Little-endian UTF-16 up to its first zero unit; false on a lone surrogate.
// The input ends in at least two zero bytes past any unit it may need.
bool WideToUtf8(const unsigned char* units, std::string& out) {
  for (const unsigned char* p = units;; p += 2) {
    unsigned unit = p[0] | (p[1] << 8);
    if (unit == 0) {
      return true;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      unsigned low = p[2] | (p[3] << 8);
      if (low < 0xDC00 || low > 0xDFFF) {
        return false;
      }
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      p += 2;
    }
    char bytes[4];
    out.append(bytes, PutUtf8(bytes, unit));
  }
}

// The whole stream and four zero bytes after it. The size is learnt by
// reading, never from the stream's position, which means nothing for a
// folder or a device. Nothing on a read error.
std::optional<std::string> ReadWhole(std::FILE* file) {
  std::string data;
  char chunk[1 << 16];
  for (;;) {
    const std::size_t read = std::fread(chunk, 1, sizeof chunk, file);
    data.append(chunk, read);
    if (read < sizeof chunk) break;
  }
  if (std::ferror(file)) return std::nullopt;
  data.append(4, '\0');
  return data;
}

// The bytes of a whole file and four zero bytes after them, which end the
// text also when it is read as UTF-16.
XmlNode ParseXmlData(std::string& data, const char* firstTag, XmlResults* results) {
  const std::size_t read = data.size() - 4;
  if (read == 0) {
    return Report(results, XmlEmptyFile, EmptyNode);
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (LooksLikeUtf16(bytes, read)) {
    bool byteOrderMark = bytes[0] == 0xFF && bytes[1] == 0xFE;
    std::string converted;
    if (!WideToUtf8(bytes + (byteOrderMark ? 2 : 0), converted)) {
      return Report(results, XmlBadUtf16, EmptyNode);
    }
    data = std::string();
    return ParseXmlText(converted.c_str(), firstTag, results);
  }
  const char* text = data.c_str();
  if (read >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
    text += 3;
  }
  return ParseXmlText(text, firstTag, results);
}

}  // namespace

const char* XmlResults::Describe() const {
  static constexpr const char* Descriptions[] = {
      "no error",
      "unclosed element",
      "no element",
      "empty file",
      "missing tag name",
      "bad end tag",
      "unmatched end tag",
      "unclosed comment, CDATA, DOCTYPE or PRE section",
      "bad start tag",
      "null text",
      "cannot open the file",
      "first tag not found",
      "bad entity",
      "character reference above 255",
      "lone UTF-16 surrogate",
      "cannot create the file",
      "write failed",
      "out of memory",
  };
  static_assert(std::size(Descriptions) == XmlOutOfMemory + 1);
  bool known = error >= 0 && error < static_cast<int>(std::size(Descriptions));
  return known ? Descriptions[error] : "unknown error";
}

XmlNode ParseXmlText(const char* text, const char* firstTag, XmlResults* results) {
  if (text == nullptr) {
    return Report(results, XmlNullText, EmptyNode);
  }
  XmlNode document;
  int code = XmlOk;
  const char* place = nullptr;
  try {
    Parser parser(text, std::strlen(text));
    parser.Parse();
    document = parser.TakeDocument();
    code = parser.Error();
    place = parser.ErrorPlace();
  } catch (const std::bad_alloc&) {
    return Report(results, XmlOutOfMemory, EmptyNode);
  }
  // An error found on the way decides over the missing element.
  if (CountChildren(document) == 0 && code <= XmlNoElement) {
    code = XmlNoElement;
  }
  XmlNode result =
      CountChildren(document) == 1 && ContentCount(document) == 1 ? ChildAt(document, 0) : document;
  document = EmptyNode;
  if (code > XmlNoElement) {
    result = EmptyNode;
  } else if (firstTag != nullptr && *firstTag != '\0' &&
             (NodeName(result) == nullptr || !EqualsIgnoringCase(NodeName(result), firstTag))) {
    result = ChildByName(result, firstTag);
    if (IsEmpty(result)) {
      return Report(results, XmlFirstTagNotFound, EmptyNode);
    }
  }
  Report(results, code, EmptyNode);
  if (results != nullptr && code != XmlOk) {
    LocateError(text, place, results);
  }
  return result;
}

XmlNode ParseXmlFile(const char* path, const char* firstTag, XmlResults* results) {
  const OwnedFile file(std::fopen(path, "rb"));
  return ParseXmlStream(file.get(), firstTag, results);
}

XmlNode ParseXmlStream(std::FILE* file, const char* firstTag, XmlResults* results) {
  Report(results, XmlOk, EmptyNode);
  if (file == nullptr) {
    return Report(results, XmlCannotOpen, EmptyNode);
  }
  std::rewind(file);
  try {
    std::optional<std::string> data = ReadWhole(file);
    if (!data) {
      return Report(results, XmlCannotOpen, EmptyNode);
    }
    return ParseXmlData(*data, firstTag, results);
  } catch (const std::bad_alloc&) {
    return Report(results, XmlOutOfMemory, EmptyNode);
  } catch (const std::length_error&) {
    return Report(results, XmlOutOfMemory, EmptyNode);
  }
}

XmlNode ParseXmlBytes(std::string_view bytes, const char* firstTag, XmlResults* results) {
  Report(results, XmlOk, EmptyNode);
  try {
    std::string data(bytes);
    data.append(4, '\0');
    return ParseXmlData(data, firstTag, results);
  } catch (const std::bad_alloc&) {
    return Report(results, XmlOutOfMemory, EmptyNode);
  } catch (const std::length_error&) {
    return Report(results, XmlOutOfMemory, EmptyNode);
  }
}

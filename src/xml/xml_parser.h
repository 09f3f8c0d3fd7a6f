// A forgiving single-pass XML reader that builds XmlNode trees.
//
// It accepts unquoted attribute values and attributes without values, closes
// elements whose end tag is missing when an enclosing end tag arrives (a
// warning), keeps comments, CDATA, DOCTYPE and <PRE> blocks verbatim as clear
// sections (a comment between two texts of one element is dropped and the
// texts joined), trims white space around texts and drops white-space-only
// texts, and decodes the five named entities and numeric references up to
// 255. The tree owns copies of everything it keeps; nothing is printed.
// Nesting depth is limited by memory only: the parser does not recurse.
#pragma once

#include <cstdio>
#include <string_view>

#include "xml/xml_tree.h"

enum XmlError : int {
  XmlOk = 0,
  // Codes 1 and 2 are warnings that keep the tree; the rest give EmptyNode.
  // The numbers are logged by callers and must stay as they are.
  XmlUnclosedElement = 1,  // an end tag closed outer elements too, or the text ended inside one
  XmlNoElement = 2,        // the text holds no element
  XmlEmptyFile = 3,
  XmlMissingTagName = 4,   // < or <? without a name
  XmlBadEndTag = 5,        // </ without a name, or the name not followed by >
  XmlUnmatchedEndTag = 6,  // an end tag that matches no open element
  XmlUnclosedClear = 7,    // a comment, CDATA, DOCTYPE or PRE without its closing marker
  XmlBadStartTag = 8,      // a token that cannot stand there inside a start tag
  XmlNullText = 9,
  XmlCannotOpen = 10,         // the file cannot be opened for reading
  XmlFirstTagNotFound = 11,   // neither the top element nor a child of it bears the first tag
  XmlBadEntity = 12,          // an & that starts no known entity, or a reference to 0
  XmlCharacterTooLarge = 13,  // a numeric reference above 255
  XmlBadUtf16 = 14,           // a UTF-16 file holds a lone surrogate
  XmlCannotCreate = 15,       // writer: the file cannot be opened for writing
  XmlWriteFailed = 16,        // writer: a write or the closing failed
  XmlOutOfMemory = 17,        // memory ran out during the parse
};

// error is an XmlError. line and column (from 1, column in characters) locate
// the place a code refers to: the latest warning for code 1, else where
// reading stopped; both are 0 on success and for codes 3, 9, 10, 11, 14, 17.
struct XmlResults {
  int error = 0;
  int line = 0;
  int column = 0;

  // True for code 0 only: the warnings keep a tree but test false.
  explicit operator bool() const { return error == XmlOk; }
  // A short fixed English phrase for the code ("unknown error" for a number
  // that is none), for debug lines; never null.
  const char* Describe() const;
};

// Both parse, and with a first tag (compared without regard to case) return
// the top element or the child of it that bears that name, detached from
// everything around it; without one, the top element, or the nameless
// document node when the text holds more than one item. firstTag may be null
// or empty for no first-tag lookup; results may be null.
//
// ParseXmlFile reads the whole file; a UTF-8 byte-order mark is skipped, and a
// file that starts with FF FE or has zero bytes at half or more of its odd
// offsets is read as UTF-16 little-endian and converted to UTF-8 first. The
// path goes to std::fopen as it is, which not every C runtime reads as UTF-8:
// a name from outside the program is opened by the caller, and the stream
// given to ParseXmlStream. The size is learnt by reading: a folder gives 10,
// but opening a pipe waits for a writer, so a caller that may meet one
// checks the entry first.
XmlNode ParseXmlFile(const char* path, const char* firstTag, XmlResults* results);
// Reads an open stream from its start as ParseXmlFile reads a file; the
// caller keeps it. A null stream is a file that cannot be opened (10).
XmlNode ParseXmlStream(std::FILE* file, const char* firstTag, XmlResults* results);
// The bytes of a whole file, read as ParseXmlFile reads one.
XmlNode ParseXmlBytes(std::string_view bytes, const char* firstTag, XmlResults* results);
// text is zero-terminated UTF-8 and only read.
XmlNode ParseXmlText(const char* text, const char* firstTag, XmlResults* results);

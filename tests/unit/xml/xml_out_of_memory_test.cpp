// Runs parses with the allocation that fails moved forward one step at a
// time: each must either succeed whole or give the empty node and code 17,
// and leak nothing (the asan build checks that).
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "support/test_support.h"
#include "unit/xml/xml_tree_dump.h"
#include "xml/xml_parser.h"

namespace {

// Allocations still allowed before one fails; negative: no limit.
long allowedAllocations = -1;

}  // namespace

void* operator new(std::size_t size) {
  if (allowedAllocations == 0) {
    throw std::bad_alloc();
  }
  if (allowedAllocations > 0) {
    --allowedAllocations;
  }
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return block;
}

// The replacement new above allocates with malloc, which GCC cannot see
// where it inlines a delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
#pragma GCC diagnostic pop

namespace {

template <class Parse>
void ExpectWholeOrOutOfMemory(const std::string& expectedTree, Parse parse) {
  for (long allowed = 0;; ++allowed) {
    XmlResults results;
    allowedAllocations = allowed;
    XmlNode node = parse(&results);
    allowedAllocations = -1;
    if (results.error == XmlOk) {
      EXPECT_EQ(DumpTree(node), expectedTree);
      EXPECT_GT(allowed, 3);
      return;
    }
    ASSERT_EQ(results.error, XmlOutOfMemory) << allowed;
    EXPECT_TRUE(IsEmpty(node)) << allowed;
    EXPECT_EQ(results.line, 0);
  }
}

// Long enough for the arena to need further chunks and the scratch stacks to grow.
std::string Document() {
  std::string text = "<?xml version=\"1.0\"?><r>";
  for (int i = 0; i < 40; ++i) {
    text += "<item n=\"" + std::to_string(i) + "\">text &amp; more<!--c-->" + std::string(40, 'x') +
            "</item>";
  }
  return text + "</r>";
}

TEST(XmlOutOfMemoryTest, ATextParseThatCannotAllocateGivesCodeSeventeen) {
  std::string text = Document();
  std::string expected = DumpTree(ParseXmlText(text.c_str(), "r", nullptr));
  ExpectWholeOrOutOfMemory(
      expected, [&](XmlResults* results) { return ParseXmlText(text.c_str(), "r", results); });
}

using XmlFileOutOfMemoryTest = ScratchTest;

TEST_F(XmlFileOutOfMemoryTest, AFileParseThatCannotAllocateGivesCodeSeventeen) {
  ASSERT_TRUE(WriteFileText("doc.xml", std::string("\xFF\xFE<\0r\0/\0>\0", 10)));
  ExpectWholeOrOutOfMemory(
      "r", [](XmlResults* results) { return ParseXmlFile("doc.xml", "r", results); });
}

}  // namespace

// Large trees: nesting of any depth must not overflow the stack (the parser,
// the writer and the release of a tree work without recursion), and an
// element with very many children keeps them all in order.
#include <gtest/gtest.h>

#include <string>

#include "xml/xml_node_data.h"
#include "xml/xml_parser.h"
#include "xml/xml_writer.h"

namespace {

std::string Repeat(const char* piece, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += piece;
  }
  return text;
}

TEST(XmlDepthTest, DeeplyNestedDocumentsParseRenderAndRelease) {
  for (int depth : {100000, 1000000}) {
    std::string text = Repeat("<a>", depth) + Repeat("</a>", depth);
    XmlResults results;
    XmlNode root = ParseXmlText(text.c_str(), "a", &results);
    EXPECT_EQ(results.error, XmlOk) << depth;
    // An element without content is written as a single tag, so the innermost pair collapses and
    // depth - 1 pairs remain around it.
    EXPECT_EQ(ToXmlText(root, false), Repeat("<a>", depth - 1) + "<a/>" + Repeat("</a>", depth - 1))
        << depth;

    XmlNode unclosed = ParseXmlText(Repeat("<a>", depth).c_str(), "a", &results);
    EXPECT_EQ(results.error, XmlUnclosedElement) << depth;
    // Each start tag takes 3 columns, and the place reported is the one just past the text: 300001
    // for a depth of 100000.
    EXPECT_EQ(results.column, 3 * depth + 1) << depth;
    EXPECT_EQ(CountChildren(unclosed), 1) << depth;
  }
}

TEST(XmlDepthTest, AWideElementKeepsAllItsChildrenInOrder) {
  std::string text = "<r>";
  for (int i = 0; i < 100000; ++i) {
    text += "<c n=\"" + std::to_string(i) + "\"/>text";
  }
  XmlResults results;
  XmlNode root = ParseXmlText((text + "</r>").c_str(), "r", &results);
  EXPECT_EQ(results.error, XmlOk);
  EXPECT_EQ(CountChildren(root), 100000);
  // Content counts texts as well as elements. Each turn of the loop adds one of both, so the last
  // entry, 199999, is the text with index 99999.
  EXPECT_EQ(ContentCount(root), 200000);
  EXPECT_STREQ(AttributeValue(ChildAt(root, 99999), "n"), "99999");
  EXPECT_EQ(root.Data()->contentOrder[199999], ContentEntry(99999, TextContent));
}

TEST(XmlDepthTest, ADeepChainBuiltByTheProgramReleasesWhileItsLeafLivesOn) {
  XmlNode leaf = CreateRoot("leaf");
  {
    XmlNode root = CreateRoot("root");
    XmlNode parent = root;
    for (int i = 0; i < 100000; ++i) {
      parent = AppendChild(parent, CreateRoot("link"));
    }
    AppendChild(parent, leaf);
  }
  // The handles root and parent ended with the block, so the chain is released while this handle
  // keeps the leaf. Its parent pointer must be cleared, or it would point to a released node.
  EXPECT_STREQ(NodeName(leaf), "leaf");
  EXPECT_EQ(leaf.Data()->parent, nullptr);
}

}  // namespace

/*
 * Checks the XML tree by building, querying, moving and releasing nodes and comparing what is
 * left. Trees come either from CreateRoot with the append functions or from ParseXmlText, and both
 * kinds must behave alike once they are edited or released. DumpTree flattens a tree into one line
 * to compare shape and order, while Data() exposes the record for its parent link and reference
 * count. The expected counts include the local handles, so adding or dropping an XmlNode variable
 * in a test changes them.
 */
#include "xml/xml_tree.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

#include "unit/xml/xml_tree_dump.h"
#include "xml/xml_parser.h"

namespace {

// Bytes that cannot start a UTF-8 character, such as 0x80, 0xC1 and 0xF5, still count as one byte,
// so a scan moves past them. Only the terminating zero gives 0.
TEST(CharLengthTest, TakesTheLengthFromTheFirstByte) {
  struct Row {
    unsigned char first;
    int length;
  };
  const Row rows[] = {{0x00, 0}, {0x01, 1}, {0x7F, 1}, {0x80, 1}, {0xBF, 1}, {0xC1, 1}, {0xC2, 2},
                      {0xDF, 2}, {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF4, 4}, {0xF5, 1}, {0xFF, 1}};
  for (const Row& row : rows) {
    EXPECT_EQ(CharLength(static_cast<char>(row.first)), row.length) << int{row.first};
  }
}

TEST(XmlTreeTest, QueriesOnTheEmptyNodeAreHarmless) {
  EXPECT_TRUE(IsEmpty(EmptyNode));
  EXPECT_EQ(NodeName(EmptyNode), nullptr);
  EXPECT_EQ(CountChildren(EmptyNode), 0);
  EXPECT_TRUE(IsEmpty(ChildAt(EmptyNode, 0)));
  EXPECT_TRUE(IsEmpty(ChildByName(EmptyNode, "a")));
  EXPECT_EQ(AttributeValue(EmptyNode, "a"), nullptr);
  EXPECT_EQ(ContentCount(EmptyNode), 0);
  EXPECT_FALSE(IsDeclaration(EmptyNode));
  AppendAttribute(EmptyNode, "a", "b");
  EXPECT_TRUE(IsEmpty(AppendChild(EmptyNode, EmptyNode)));
  XmlNode root = CreateRoot("root");
  EXPECT_TRUE(IsEmpty(AppendChild(root, EmptyNode)));
  // The child comes back even when there is no parent to take it, so a non-empty result does not
  // prove that anything was attached.
  EXPECT_FALSE(IsEmpty(AppendChild(EmptyNode, CreateRoot("x"))));
  EXPECT_EQ(CountChildren(root), 0);
}

// The shape of the firmware-version report the discovery reader builds.
XmlNode BuildReport() {
  XmlNode root = CreateRoot("kalvo_rom_discovery");
  AppendAttribute(root, "version", "4.0.0.15");
  for (const char* name : {"type", "device_id", "firmware_id"}) {
    // This handle ends with each round; the reference the parent took in AppendChild keeps the
    // record alive.
    XmlNode child = CreateRoot(name);
    AppendAttribute(child, "value", name);
    AppendChild(root, child);
  }
  return root;
}

TEST(XmlTreeTest, BuildsAndQueriesTheProgramsOwnTree) {
  XmlNode root = BuildReport();
  EXPECT_EQ(DumpTree(root),
            "kalvo_rom_discovery[version=4.0.0.15]{type[value=type],device_id[value=device_id],"
            "firmware_id[value=firmware_id]}");
  EXPECT_STREQ(NodeName(root), "kalvo_rom_discovery");
  EXPECT_EQ(CountChildren(root), 3);
  // Attributes count as content too: 1 attribute and 3 children make 4.
  EXPECT_EQ(ContentCount(root), 4);
  EXPECT_STREQ(NodeName(ChildAt(root, 2)), "firmware_id");
  EXPECT_TRUE(IsEmpty(ChildAt(root, 3)));
  EXPECT_TRUE(IsEmpty(ChildAt(root, -1)));
  // Names match without regard to case but only in full, so "device" does not find device_id.
  EXPECT_STREQ(NodeName(ChildByName(root, "DEVICE_ID")), "device_id");
  EXPECT_TRUE(IsEmpty(ChildByName(root, "device")));
  EXPECT_STREQ(AttributeValue(root, "VERSION"), "4.0.0.15");
  EXPECT_EQ(AttributeValue(root, "versio"), nullptr);
  EXPECT_FALSE(IsDeclaration(root));
}

TEST(XmlTreeTest, TheFirstOfTwoAttributesWinsAndAMissingValueIsNull) {
  XmlNode node = CreateRoot("nic");
  AppendAttribute(node, "rom", "1.2.3");
  AppendAttribute(node, "ROM", "9.9.9");
  AppendAttribute(node, "bare", nullptr);
  AppendAttribute(node, "empty", "");
  // Lookup stops at the first match, yet the second attribute is kept, as the content count of 4
  // shows. A null result means either no such attribute or one without a value; an empty value is
  // a real string.
  EXPECT_STREQ(AttributeValue(node, "rom"), "1.2.3");
  EXPECT_EQ(AttributeValue(node, "bare"), nullptr);
  EXPECT_STREQ(AttributeValue(node, "empty"), "");
  EXPECT_EQ(ContentCount(node), 4);
}

// A parsed tree that no edit touched is freed in one go by its last handle;
// until then a held child keeps what is below it.
TEST(XmlTreeTest, AChildOutlivesItsReleasedRootAsAParentlessRoot) {
  const char* text =
      "<kalvo_rom_discovery><type value=\"type\"/><device_id value=\"device_id\"><x/></device_id>"
      "<firmware_id/></kalvo_rom_discovery>";
  for (bool parsed : {false, true}) {
    XmlNode child;
    {
      XmlNode root = parsed ? ParseXmlText(text, nullptr, nullptr) : BuildReport();
      child = ChildAt(root, 1);
      // One reference is the parent's, the other this handle's. When the root goes, the count must
      // drop to 1 and the parent link must be cleared, or it would point at a freed record.
      EXPECT_EQ(child.Data()->referenceCount, 2) << parsed;
    }
    EXPECT_EQ(child.Data()->parent, nullptr) << parsed;
    EXPECT_EQ(child.Data()->referenceCount, 1) << parsed;
    EXPECT_EQ(DumpTree(child),
              parsed ? "device_id[value=device_id]{x}" : "device_id[value=device_id]")
        << parsed;
  }
}

TEST(XmlTreeTest, HandlesShareTheRecordAndCountReferences) {
  XmlNode a = CreateRoot("a");
  XmlNode b = a;
  EXPECT_EQ(a.Data(), b.Data());
  EXPECT_EQ(a.Data()->referenceCount, 2);
  // Self-assignment must not drop the reference it is about to take.
  b = b;
  EXPECT_EQ(a.Data()->referenceCount, 2);
  // A move hands the reference over: b becomes empty and the count stays 2. Giving c another
  // record then releases it, leaving 1.
  XmlNode c = std::move(b);
  EXPECT_TRUE(IsEmpty(b));
  EXPECT_EQ(a.Data()->referenceCount, 2);
  c = CreateRoot("c");
  EXPECT_EQ(a.Data()->referenceCount, 1);
}

TEST(XmlTreeTest, AttachingAChildOfAnotherParentMovesIt) {
  XmlNode first = ParseXmlText("<first><x/>text<y/><z/></first>", nullptr, nullptr);
  XmlNode second = CreateRoot("second");
  // Child indexes pass over texts, so y is child 1 although it is the third item of first.
  XmlNode y = ChildAt(first, 1);
  XmlNode attached = AppendChild(second, y);
  EXPECT_EQ(attached.Data(), y.Data());
  EXPECT_EQ(y.Data()->parent, second.Data());
  EXPECT_EQ(y.Data()->referenceCount, 3);  // two handles and the new parent
  // Removing y turns z from child 2 into child 1, so the content order has to be renumbered as
  // well as shortened; the dump reads children through it.
  EXPECT_EQ(DumpTree(first), "first{x,\"text\",z}");
  EXPECT_EQ(DumpTree(second), "second{y}");
  EXPECT_STREQ(NodeName(ChildAt(first, 1)), "z");
}

TEST(XmlTreeTest, AttachingADocumentNodeMovesAllItsChildElementsInOrder) {
  XmlNode document = ParseXmlText("<a/>between<b/><c/>", nullptr, nullptr);
  ASSERT_EQ(NodeName(document), nullptr);
  XmlNode root = CreateRoot("root");
  // A document node has no name and is not attached itself. Its elements move over, while its text
  // stays behind in the document.
  XmlNode result = AppendChild(root, document);
  EXPECT_EQ(result.Data(), document.Data());
  EXPECT_EQ(DumpTree(root), "root{a,b,c}");
  EXPECT_EQ(DumpTree(document), "#document{\"between\"}");
}

TEST(XmlTreeTest, ANodeIsNeverAttachedUnderItselfOrItsDescendant) {
  XmlNode root = BuildReport();
  XmlNode child = ChildAt(root, 0);
  // Either call would close a ring of parents: the references would never reach zero, and a walk
  // such as DumpTree would not end.
  AppendChild(root, root);
  AppendChild(child, root);
  EXPECT_EQ(CountChildren(root), 3);
  EXPECT_EQ(CountChildren(child), 0);
  EXPECT_EQ(root.Data()->parent, nullptr);
}

TEST(XmlTreeTest, EditingAParsedTreeKeepsItsRecordsIntact) {
  XmlNode root = ParseXmlText("<r a=\"1\"><x/></r>", nullptr, nullptr);
  // Twenty rounds make both lists outgrow what the parser built. The parsed entries must survive:
  // 1 + 20 attributes and 1 + 20 children give the 42 below.
  for (int i = 0; i < 20; ++i) {
    AppendAttribute(root, "n", "v");
    AppendChild(root, CreateRoot("added"));
  }
  EXPECT_EQ(CountChildren(root), 21);
  EXPECT_EQ(ContentCount(root), 42);
  EXPECT_STREQ(AttributeValue(root, "a"), "1");
  EXPECT_STREQ(NodeName(ChildAt(root, 20)), "added");
}

// A tree belongs to one thread at a time: all its handles move together, and
// the thread that has them may release them in any order.
TEST(XmlTreeTest, AllHandlesOfATreeMoveToAnotherThreadTogether) {
  for (bool rootFirst : {false, true}) {
    std::vector<XmlNode> handles;
    handles.push_back(ParseXmlText("<r><a><x/></a><b/></r>", nullptr, nullptr));
    handles.push_back(ChildAt(handles[0], 0));
    handles.push_back(ChildAt(handles[0], 1));
    handles.push_back(ChildAt(handles[1], 0));
    // Moving the vector into the lambda leaves no handle on the starting thread. Popping from the
    // back releases x, b, a and then the root; with rootFirst the root handle goes before its
    // descendants' handles.
    std::thread owner([moved = std::move(handles), rootFirst]() mutable {
      EXPECT_EQ(DumpTree(moved[1]), "a{x}");
      if (rootFirst) {
        moved.front() = XmlNode();
      }
      while (!moved.empty()) {
        moved.pop_back();
      }
    });
    owner.join();
  }
}

}  // namespace

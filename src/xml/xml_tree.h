// An in-memory XML element tree reached through reference-counted handles.
//
// A handle holds one counted reference to a shared record, or nothing (the
// empty node). Every query accepts the empty node and gives a harmless
// answer, so readers chain lookups and test once. Texts are UTF-8.
#pragma once

struct XmlNodeData;

class XmlNode {
 public:
  XmlNode() = default;
  XmlNode(const XmlNode& other);
  XmlNode(XmlNode&& other) noexcept;
  XmlNode& operator=(const XmlNode& other);
  XmlNode& operator=(XmlNode&& other) noexcept;
  ~XmlNode();

  explicit XmlNode(XmlNodeData* adopted) : data_(adopted) {}  // takes one reference
  XmlNodeData* Data() const { return data_; }

 private:
  XmlNodeData* data_ = nullptr;
};

// The handle that failed lookups return.
extern const XmlNode EmptyNode;

// Queries.
const char* NodeName(const XmlNode& node);
int CountChildren(const XmlNode& node);
XmlNode ChildAt(const XmlNode& node, int index);
XmlNode ChildByName(const XmlNode& node, const char* name);
const char* AttributeValue(const XmlNode& node, const char* name);
int ContentCount(const XmlNode& node);
bool IsEmpty(const XmlNode& node);
bool IsDeclaration(const XmlNode& node);

// Edits of the program's own trees.
XmlNode CreateRoot(const char* name);
void AppendAttribute(const XmlNode& node, const char* name, const char* value);
XmlNode AppendChild(const XmlNode& parent, const XmlNode& child);

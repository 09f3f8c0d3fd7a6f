// An in-memory XML element tree reached through reference-counted handles.
//
// A handle holds one counted reference to a shared record, or nothing (the
// empty node). Every query accepts the empty node and gives a harmless
// answer, so readers chain lookups and test once. A parent holds one counted
// reference to each child element; when the last reference to a record goes,
// its children are released in turn, and a child that a caller still holds
// lives on as a parentless root. Texts are zero-terminated UTF-8 and belong
// to the record: they stay valid while any reference to it remains. A tree
// belongs to one thread at a time: the handles into one document (a parsed
// tree, or a root with what was attached to it) may move to another thread
// together, but never be used from two threads at once.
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

  explicit XmlNode(XmlNodeData* adopted);  // takes one reference
  XmlNodeData* Data() const { return data_; }

 private:
  XmlNodeData* data_ = nullptr;
};

// The handle that failed lookups return.
extern const XmlNode EmptyNode;

// Length in bytes of the UTF-8 character that starts with this byte: 0 for the
// terminating zero, 1 for ASCII, stray continuation bytes and 0xF5 to 0xFF.
// No further validation takes place.
int CharLength(char first);

// Queries. Names are compared without regard to ASCII letter case.
const char* NodeName(const XmlNode& node);  // null for the nameless document node
int CountChildren(const XmlNode& node);     // child elements only
XmlNode ChildAt(const XmlNode& node, int index);
XmlNode ChildByName(const XmlNode& node, const char* name);
// The first attribute of that name decides; null when it has no value.
const char* AttributeValue(const XmlNode& node, const char* name);
// How many attributes of that name the element has (a file may repeat one).
int CountAttributes(const XmlNode& node, const char* name);
int ContentCount(const XmlNode& node);  // attributes, children, texts and clear sections
bool IsEmpty(const XmlNode& node);
bool IsDeclaration(const XmlNode& node);

// Edits of the program's own trees. Names and values are copied; each array
// is reallocated to its exact new size. Edits of the empty node do nothing.
XmlNode CreateRoot(const char* name);
// No check for an existing attribute of the same name; a null name is ignored.
void AppendAttribute(const XmlNode& node, const char* name, const char* value);
// Attaches child as the last child of parent and returns a handle to it. A
// child of another parent moves; a nameless document node hands over all its
// child elements instead. Attaching a node under itself or one of its own
// descendants would make a cycle: nothing changes then.
XmlNode AppendChild(const XmlNode& parent, const XmlNode& child);

// The action configuration module's model: the action list, the pushers of each action, the
// structure trees of the tool-bar panels and of the main menu, the items made from actions and
// the action and structure texts with their binary cache.
//
// Everything runs on the shell's main thread. Texts of the model are UTF-8; they are converted
// to UTF-16 where they cross a COM interface or go into the binary buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "qx/comptr.h"
#include "qxfwui/basemodule.h"
#include "qxmodules/qxmodules.h"

class QObject;
class QString;
class QTreeWidget;
class QTreeWidgetItem;
class TListsConfig;
class TResLoader;

// The configuration of one action.
struct ActionStruct {
  bool Visible = false;  // bfVisible or mfVisible
  bool Enabled = false;  // bfEnabled or mfEnabled
  bool Active = false;   // placed in a structure tree
  int32_t Caption = 0;   // string id; 0: none
  std::string BtnGlyph;  // "library,normal,disabled,hot"
  bool bfVisible = false, bfEnabled = false, bfDropDown = false, bfGrouped = false, bfDown = false,
       bfAllowAllUp = false;
  int32_t ButtonIndex = 0;
  int32_t GroupIndex = 0;
  int32_t ItemCaption = 0;  // 0: the menu entry takes Caption
  std::string ShortCut;
  bool mfVisible = false, mfEnabled = false, mfChecked = false, mfRadioItem = false;
  std::string ItGlyph;

  // The flags as the bit sets of IUserButton::SetFlags and IUserMenuItem::SetFlags.
  LONG ButtonBits() const;
  LONG MenuBits() const;
  // Visible and Enabled from the button and menu flags.
  void RecomputeState();
  bool operator==(const ActionStruct&) const = default;
};

// One pusher of an action. The handler is kept as given, without a reference.
struct ActionStackElem {
  uint32_t Id = 0;
  IUserEventHandler* Handler = nullptr;
  std::string Hint;
  ActionStackElem* Next = nullptr;
  ActionStackElem* Prev = nullptr;
};

// The pushers of one action; Last is the top.
class ActionStack {
 public:
  ActionStack() = default;
  ActionStack(const ActionStack&) = delete;
  ActionStack& operator=(const ActionStack&) = delete;
  ~ActionStack();

  // Pushes a new top; id 0 when the stack was empty, else the incremented counter.
  uint32_t Add(IUserEventHandler* handler, std::string hint);
  // Removes the entry with that id wherever it stands; false when none has it.
  bool Delete(uint32_t id);

  uint32_t Counter = 0;
  ActionStackElem* First = nullptr;
  ActionStackElem* Last = nullptr;
};

// One entry of the action list. A copy (GetListItem) shares the entry's stack; the item
// references each hold one COM reference while set.
struct ListItemConfig {
  std::string name;
  ActionStruct ListItem;
  qx::ComPtr<IUserButton> Button;
  qx::ComPtr<IUserMenuItem> MenuItem;
  qx::ComPtr<IUserMenuItem> DropItem;
  ActionStack* Stack = nullptr;          // owned by the list's entry
  QTreeWidgetItem* TreeNode = nullptr;   // the setup page's node, not owned
  ListItemConfig* Next = nullptr;
};

// One node of a structure tree.
struct StructElem {
  std::string Name;
  uint32_t Index = 0;
  int32_t ImageIndex = -1;
  StructElem* Next = nullptr;
  StructElem* Prev = nullptr;
  StructElem* Child = nullptr;
  StructElem* Parent = nullptr;
};

// Where FillTree adds its nodes: the roots of a tree widget, below a tree item, or (anything
// else) nowhere.
using TreeTarget = std::variant<QTreeWidget*, QTreeWidgetItem*, QObject*>;

// Data roles of the setup page's tree items: the action's name and its picture's image index.
inline constexpr int kActionNameRole = 0x0100;       // Qt::UserRole
inline constexpr int kActionImageIndexRole = 0x0101;

// One structure tree: the buttons of a tool-bar panel with their drop-down entries, or the main
// menu's entries with their sub-menus. The list owns its nodes.
class StructList {
 public:
  explicit StructList(TListsConfig* owner) : Owner(owner) {}
  StructList(const StructList&) = delete;
  StructList& operator=(const StructList&) = delete;
  ~StructList();

  // Links a new node at place `index` of its chain (the top-level chain without a parent, else
  // the parent's children); past the end it is appended.
  StructElem* Add(const std::string& name, StructElem* parent, uint32_t index, int32_t imageIndex);
  // Depth-first, pre-order, from start (null: First).
  StructElem* Find(const std::string& name, StructElem* start = nullptr) const;
  // Removes the named node with its subtree or, with whole set, every node from start on.
  void Del(const std::string& name, StructElem* start, bool whole);
  bool MoveUp(const std::string& name);
  bool MoveDown(const std::string& name);
  // Builds the setup page's tree: under a tree widget the list's top-level nodes, under a tree
  // item the chain from start. Any other target: false.
  bool FillTree(TreeTarget target, StructElem* start, QTreeWidget* view);

  TListsConfig* Owner;
  StructElem* First = nullptr;

 private:
  void FreeChain(StructElem* node);
  // Exchanges a node with its next sibling.
  void SwapWithNext(StructElem* node);
  // The last node added and its place, so that adding 0, 1, 2, ... stays linear.
  StructElem* lastAdded_ = nullptr;
  uint32_t lastPlace_ = 0;
};

// The named tool-bar panels with their structure trees.
class Structs {
 public:
  explicit Structs(TListsConfig* owner) : Owner(owner) {}
  StructList* Add(const std::u16string& name, int32_t caption);
  StructList* Find(const std::u16string& name) const;
  StructList* First() const;
  uint32_t Count() const { return static_cast<uint32_t>(panels_.size()); }
  // Null (empty) when i is not below Count.
  StructList* ListAt(uint32_t i) const;
  std::u16string NameAt(uint32_t i) const;
  int32_t CaptionOf(const std::u16string& name) const;
  bool SetVisible(const std::u16string& name, bool visible);
  bool IsVisible(const std::u16string& name) const;

  TListsConfig* Owner;

 private:
  struct Panel {
    std::unique_ptr<StructList> List;
    std::u16string Name;
    int32_t Caption = 0;
    bool Visible = false;
  };
  const Panel* FindPanel(const std::u16string& name) const;
  std::vector<std::unique_ptr<Panel>> panels_;
};

// The setup page's tree of actions, as the action list uses it.
class ActionSetupPage {
 public:
  virtual ~ActionSetupPage() = default;
  // Lists the action among the available ones.
  virtual void AddDisableAction(const std::string& name, const QString& caption, const std::string& picture) = 0;
  // Whether actions are listed as they are inserted; a page that does not list them yet lists
  // the whole action list itself when it needs it.
  virtual bool ListsActions() const { return true; }
  // Adds the action as placed, below parent (null: top level) at position; the new node.
  virtual QTreeWidgetItem* AddEnableAction(const std::string& name, const QString& caption, QTreeWidgetItem* parent,
                                           int position, const std::string& picture) = 0;
  // Makes the item of an action placed below the named parent (empty: top level) at position,
  // without a node; the image index of its picture.
  virtual int32_t PlaceAction(const std::string& name, const std::string& parent, int position,
                              const std::string& picture) = 0;
};

// What the action list needs of the module that owns it.
class ActionOwner {
 public:
  virtual ~ActionOwner() = default;
  // The text of a string id of the module's resource library (empty when it has none).
  virtual std::u16string ResourceText(int32_t id) = 0;
  virtual IUserToolBar* ToolBar() = 0;
  virtual IUserMenu* Menu() = 0;
  // The module's own IUserAction, handed to drop-down entries.
  virtual IUserAction* UserAction() = 0;
  // The setup page, or null while there is none.
  virtual ActionSetupPage* SetupPage() = 0;
  // The module reads its configuration from the binary cache.
  virtual bool RunsFromCache() = 0;
  // The configuration files may be rewritten.
  virtual bool CanRewriteFiles() = 0;
};

// The action list.
class TListsConfig {
 public:
  TListsConfig();
  TListsConfig(const TListsConfig&) = delete;
  TListsConfig& operator=(const TListsConfig&) = delete;
  ~TListsConfig();

  bool ListInsert(const std::string& name, const ActionStruct& record);
  // The caption an action is listed with on the setup page: its string through the loader, else
  // its name. One loader serves a whole listing.
  static QString ListedCaption(const ListItemConfig& entry, const TResLoader& loader);
  bool GetListItem(const std::string& name, ListItemConfig& out) const;
  // The stored entry of that name (null when none), for callers that change it in place.
  ListItemConfig* Find(std::string_view name) const { return Entry(name); }
  // Overwrites the record, item references and tree node of the first entry of that name.
  bool SetListItem(const std::string& name, const ListItemConfig& entry);
  void SetActive(const std::string& name, bool value);
  bool SetTreeNode(const std::string& name, QTreeWidgetItem* node);
  QTreeWidgetItem* FindNextButtonNode(int32_t position) const;

  // Items made from actions.
  bool CreateItemFromAction(QTreeWidgetItem* node, int32_t position, const std::string& parent);
  // The main-menu entry of the action alone, below the named parent ("MainItem": the top level).
  bool CreateMenuItem(const std::string& name, int32_t position, const std::string& parent);
  bool DeleteItemFromAction(const std::string& name, const std::string& parent);
  bool GetParentItemInterface(const std::string& name, IUserItemsParent* begin, IUserItemsParent** parent);
  bool CreateButtonFromAction(const std::string& name, int32_t position);
  bool CreateDownMenuItem(const std::string& item, int32_t position, const std::string& button);
  bool DeleteButtonFormAction(const std::string& name);
  bool DeleteAllButtons();
  bool ClearDropDown(const std::string& name);

  // Files and texts.
  static std::string LoadActionStructToFile(const std::string& fileName);
  bool SaveActionStructToFile(const std::string& text, const std::string& fileName);
  bool AppendActionStructToFile(const std::string& name, const std::string& fileName);
  std::string EncoderConfig(std::string& names);
  void DecoderConfig(const std::string& text, TBinaryBuffer& buffer, bool write);
  void ReadConfigFromBuffer(TBinaryBuffer& buffer);
  std::string EncoderStructure(StructElem* first);
  bool DecoderStructure(const std::string& text, TBinaryBuffer& buffer, bool fromBuffer, bool write,
                        QTreeWidgetItem* parentNode, StructElem* parent, StructList* list);

  ListItemConfig* First = nullptr;
  StructList* CurrentList;
  // The structure decoders place actions on the setup page without nodes (PlaceAction) while the
  // module is set up: no node would outlive the set-up, as a page fills its tree from the
  // structure when it is shown.
  bool PlaceWithoutNodes = false;
  std::unique_ptr<StructList> MenuList;
  std::unique_ptr<Structs> Panels;
  ActionOwner* Owner = nullptr;
  uint32_t Count = 0;

  // Nesting limit of structure texts and blocks.
  static constexpr int kMaxDepth = 64;

 private:
  ListItemConfig* Entry(std::string_view name) const;
  std::u16string ResourceText(int32_t id) const;
  qx::ComPtr<IUserItemsParent> MenuRoot(const char* trace);
  bool FindParent(const std::string& name, IUserItemsParent* begin, IUserItemsParent** parent, int depth);
  void ApplyTop(IUserControlCreator* item, const ListItemConfig& entry);
  bool CreateItemAt(QTreeWidgetItem* node, int32_t position, const std::string& parent, int depth);
  bool MakeMenuItem(const std::string& name, int32_t position, const std::string& parent);
  bool StructureFromText(const std::u16string& text, TBinaryBuffer& buffer, bool write, QTreeWidgetItem* parentNode,
                         StructElem* parent, StructList* list, int depth);
  void StructureFromBuffer(TBinaryBuffer& buffer, QTreeWidgetItem* parentNode, StructElem* parent, StructList* list,
                           int depth);
  void PlaceNode(const std::string& name, uint32_t k, QTreeWidgetItem* parentNode, StructElem* parent,
                 StructList* list, QTreeWidgetItem** node, StructElem** elem);

  std::unique_ptr<StructList> ownCurrent_;
  ListItemConfig* last_ = nullptr;
  // Looked up by std::string_view too, so that a name need not be copied into a string first.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, ListItemConfig*, NameHash, std::equal_to<>> byName_;
};

// The picture name of a button picture text: the text between its first and second comma.
std::string PictureNameOf(const std::string& glyph);
// The flags texts: a blank and the name per set flag, a blank per clear one.
std::string ButtonFlagsText(const ActionStruct& a);
std::string MenuFlagsText(const ActionStruct& a);
void ReadButtonFlags(std::string_view text, ActionStruct& a);
void ReadMenuFlags(std::string_view text, ActionStruct& a);

// UTF-8 <-> UTF-16.
std::u16string WideOf(std::string_view text);
std::string NarrowOf(std::u16string_view text);

// The check value of the cache: the XOR of the folds of the texts it was made from.
uint32_t ConfigFold(std::string_view text);
// The cache file: check value, unit count N, N units, little-endian.
bool SaveConfigCache(const std::string& fileName, uint32_t check, const TBinaryBuffer& buffer);
// Replaces the buffer's contents with the file's units; false when the file is missing, short
// or announces more units than it holds.
bool LoadConfigCache(const std::string& fileName, uint32_t& check, TBinaryBuffer& buffer);

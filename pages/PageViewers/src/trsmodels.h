// The catalogue of transducer models: the models stored below the container's transducer models
// root (a global object), the transducer types with the unit group of each, and the unit lists
// of the reference data. Loading, creating and deleting models in the container.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qx/types.h"
#include "qxcont/records.h"
#include "qxfw/namelist.h"

struct IObjectContainer;
struct IUnknown;

namespace pageviewers {

inline constexpr UINT IDS_TRANSDUCER_MODELS = 2035;
inline constexpr UINT IDS_TRANSDUCER_MODEL = 2037;

// One transducer model.
struct tagPointTrsModel {
  LONG nModelId = 0;
  std::u16string sName;
  LONG nType = 0;
  LONG nUnit = 0;
  LONG nOutputUnit = 0;
  LONG nTypeRow = 0;  // 1-based place among the models of the type last filtered for; 0 otherwise
  OBJID objid = INVALID_OBJID;
};

// A container call of the catalogue that failed: its name and result.
struct TrsCallFailure {
  const char16_t* call = nullptr;
  HRESULT hr = S_OK;
};

class TPointTrsModelList {
 public:
  TPointTrsModelList() = default;
  TPointTrsModelList(const TPointTrsModelList&) = delete;
  TPointTrsModelList& operator=(const TPointTrsModelList&) = delete;

  // Rebuilds the list from the container; creates the models root when there is none.
  HRESULT Load(IObjectContainer* container);
  // Appends; the new index.
  int Add(std::unique_ptr<tagPointTrsModel> model);
  size_t Count() const { return m_models.size(); }
  tagPointTrsModel* At(size_t index) const { return index < m_models.size() ? m_models[index].get() : nullptr; }
  // The index of a model of the list, -1 when it is not one.
  int IndexOf(const tagPointTrsModel* model) const;
  // Takes a model out of the list (the caller owns it); the gap closes. The type index is left
  // to the caller.
  std::unique_ptr<tagPointTrsModel> Remove(size_t index);
  void Clear();

  // Rebuilds the type index with the models of that type and numbers their rows 1, 2 ...; the
  // others get row 0. An empty list gives 0 and leaves the index as it was.
  int FilterByType(LONG type);
  // Stores a new model below the models root: a name the container refuses as taken is replaced
  // by the next default name ("Transducer model" + " %d"), at most kMaxNameRetries times.
  // On success the model takes its stored id and its object's identity. A failure names the
  // call; a root that vanished reloads the list (the root is made again), and the model, which
  // belonged to the list, is gone with it.
  HRESULT CreateModelObject(IObjectContainer* container, tagPointTrsModel* model, TrsCallFailure* failure = nullptr);
  // Deletes the model's object: its own when its identity is known, else the first model object
  // whose stored id is the model's. S_FALSE when there is none; a refusal names DeleteObject.
  HRESULT DeleteModelObject(IObjectContainer* container, const tagPointTrsModel* model,
                            TrsCallFailure* failure = nullptr);

  tagPointTrsModel* FindByIdOrFirst(LONG id) const;
  tagPointTrsModel* FindByObjid(const OBJID& objid) const;
  bool ContainsObjid(const OBJID& objid) const;
  // The smallest id from `wanted` on that no model of the list has.
  LONG ProvisionalId(LONG wanted) const;

  // Positions in the list of the models of the type last filtered for, in list order.
  std::vector<ULONG> aTypeIndex;

 private:
  std::vector<std::unique_ptr<tagPointTrsModel>> m_models;
};

// The model's name becomes the next default name: the prefix (string 2037), a space and the
// number read after the prefix and one character, plus one (1 when there is none).
void NextDefaultModelName(tagPointTrsModel* model);

// The transducer types in their fixed order and the unit group of each place.
class TPointTrsTypeList : public TNameList {
 public:
  // The types of the reference table in the order 1, 3, 2, 4, 5, 7, 8; a type the table lacks
  // keeps its place as "<ERROR>". A missing or empty table leaves the list as it was.
  HRESULT Load(IUnknown* container);
  std::vector<LONG> aUnitGroup;
};

// The ids of the transducer types in list order, and the unit groups of those places.
inline constexpr LONG kTrsTypeOrder[] = {1, 3, 2, 4, 5, 7, 8};
inline constexpr LONG kTrsTypeUnitGroups[] = {10, 21, 23, 22, 13, 18, 19};

// The unit types of one unit group (all groups for -1) from the reference data, in the table's
// order. A failure or an empty answer leaves the list as it was.
HRESULT LoadUnitsOfGroup(TNameList& list, LONG group, IUnknown* container);

}  // namespace pageviewers

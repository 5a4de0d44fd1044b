// The page of the class table as the tests open it: made, bound to an object and loaded.
#pragma once

#include <gtest/gtest.h>

#include "rampviewer.h"

namespace rampview_testing {

// A new page of the class table bound to the object (the binding answers `bound`) and loaded;
// `page` holds it and `viewer` is its object. The page open before is unbound first.
inline rampview::TRampViewer_Point* openPage(IObjectContainer* c, const OBJID& id, HRESULT bound,
                                             qx::ComPtr<IUnknown>& page, rampview::TRampViewer_Point*& viewer) {
  if (viewer) viewer->UnbindFromObject();
  const tagFactoryData& row = rampview::classTable()[0];
  TUnknown* object = nullptr;
  EXPECT_EQ(row.pfnCreate(nullptr, &object), S_OK);
  EXPECT_EQ(object->Init(), S_OK);
  EXPECT_EQ(object->NondelegatingQueryInterface(IID_IUnknown, page.put_void()), S_OK);
  object->NondelegatingRelease();
  viewer = static_cast<rampview::TRampViewer_Point*>(object);
  EXPECT_EQ(viewer->BindToObject(c, &id, 0), bound);
  EXPECT_EQ(viewer->LoadData(), S_OK);
  return viewer;
}

}  // namespace rampview_testing

// The exported functions of ArvRegistry (lib/qx/ArvRegistry.so) for the libraries and installers
// that call them directly. Link the CMake target ArvRegistry_import: it brings this header, the
// interface header ArvRegistry/ArvRegistry.h and a link to the component library, which the loader
// then finds by the run path. The library that CoCreateInstance loads later is the same file, so
// both ways share one copy of its state.
//
// Libraries that must not depend on it at link time can load the component by its absolute path
// (qx::loadComponentLibrary) and look the names up with dlsym; the pointer types below fit.
#pragma once

#include "ArvRegistry/ArvRegistry.h"
#include "qx/com.h"

extern "C" {

// Registers the registry class clsid with this library as its in-process server (description
// "Registry Worker by Kelvora", threading model "Both") and writes pszBaseKey as the default value
// of HKEY_CLASSES_ROOT\CLSID\{clsid}\WorkKeyName. S_OK, E_POINTER for a null base key, else the
// first failed registry write as an HRESULT.
QX_EXPORT HRESULT DllRegisterBaseKey(REFCLSID clsid, LPCWSTR pszBaseKey);
// Removes the class registration with its WorkKeyName key.
QX_EXPORT HRESULT DllUnregisterBaseKey(REFCLSID clsid);
// Registers a component category (LCID 1033, description cut to 127 characters) and writes
// HKEY_CLASSES_ROOT\CLSID\{catid} with the whole description as its default value and the icon
// text (when given) as the default value of its subkey DefaultIcon.
QX_EXPORT HRESULT DllCreateComponentCategory(CATID catid, LPCWSTR pszDescription, LPCWSTR pszIcon);
// Adds or removes the category among the categories the class implements.
QX_EXPORT HRESULT DllRegisterCLSIDInCategory(REFCLSID clsid, CATID catid);
QX_EXPORT HRESULT DllUnRegisterCLSIDInCategory(REFCLSID clsid, CATID catid);

}  // extern "C"

using PFN_DllRegisterBaseKey = HRESULT (*)(REFCLSID, LPCWSTR);
using PFN_DllUnregisterBaseKey = HRESULT (*)(REFCLSID);
using PFN_DllCreateComponentCategory = HRESULT (*)(CATID, LPCWSTR, LPCWSTR);
using PFN_DllRegisterCLSIDInCategory = HRESULT (*)(REFCLSID, CATID);
using PFN_DllUnRegisterCLSIDInCategory = HRESULT (*)(REFCLSID, CATID);

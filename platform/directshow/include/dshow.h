// The subset of COM and DirectShow that the capture-device helpers call: the component object
// model's base (interface identities, reference counts, object creation, strings and variants),
// the system device enumerator with its monikers and property bags, filters and pins, the pin
// property set, property pages and the property frame, and the capture graph objects. GUID and
// error values are the Windows ones.
#pragma once

#include <windows.h>

// ---------------------------------------------------------------------------------------------
// Identities.

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using LCID = DWORD;
using OLECHAR = WCHAR;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

#define E_NOTIMPL ((HRESULT)0x80004001L)
#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define E_POINTER ((HRESULT)0x80004003L)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFL)
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0L)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154L)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110L)
#define E_PROP_ID_UNSUPPORTED ((HRESULT)0x80070490L)
#define E_PROP_SET_UNSUPPORTED ((HRESULT)0x80070492L)
#define VFW_E_NOT_FOUND ((HRESULT)0x80040216L)

#define CLSCTX_INPROC_SERVER 0x1

// ---------------------------------------------------------------------------------------------
// The object model.

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;  // objects go through Release
};

extern const IID IID_IUnknown;

// Fails with CO_E_NOTINITIALIZED on a thread without a COM apartment, REGDB_E_CLASSNOTREG for a
// class that is not registered and E_NOINTERFACE when the object has no such interface.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, LPVOID* object);

// Strings with their length in front, freed with SysFreeString.
using BSTR = OLECHAR*;
BSTR SysAllocString(const OLECHAR* text);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);

using VARTYPE = unsigned short;
#define VT_EMPTY 0
#define VT_I4 3
#define VT_BSTR 8

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONG lVal;
    BSTR bstrVal;
    ULONGLONG llReserved[2];
  };
};
void VariantInit(VARIANT* variant);
HRESULT VariantClear(VARIANT* variant);

struct IErrorLog;
struct IBindCtx;

struct IPropertyBag : IUnknown {
  // variant's vt on entry names the wanted type.
  virtual HRESULT Read(LPCOLESTR name, VARIANT* variant, IErrorLog* log) = 0;
  virtual HRESULT Write(LPCOLESTR name, VARIANT* variant) = 0;
};
extern const IID IID_IPropertyBag;

struct IMoniker : IUnknown {
  virtual HRESULT BindToObject(IBindCtx* context, IMoniker* left, REFIID iid, void** object) = 0;
  virtual HRESULT BindToStorage(IBindCtx* context, IMoniker* left, REFIID iid, void** object) = 0;
};
extern const IID IID_IMoniker;

struct IEnumMoniker : IUnknown {
  virtual HRESULT Next(ULONG count, IMoniker** monikers, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
};
extern const IID IID_IEnumMoniker;

// ---------------------------------------------------------------------------------------------
// Device enumeration.

struct ICreateDevEnum : IUnknown {
  // S_FALSE with no enumerator when the category has no devices.
  virtual HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** enumerator, DWORD flags) = 0;
};
extern const IID IID_ICreateDevEnum;
extern const CLSID CLSID_SystemDeviceEnum;
extern const CLSID CLSID_VideoInputDeviceCategory;

// ---------------------------------------------------------------------------------------------
// Filters and pins.

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

struct IPin : IUnknown {
  virtual HRESULT QueryDirection(PIN_DIRECTION* direction) = 0;
};
extern const IID IID_IPin;

struct IEnumPins : IUnknown {
  virtual HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
};
extern const IID IID_IEnumPins;

struct IBaseFilter : IUnknown {
  virtual HRESULT EnumPins(IEnumPins** pins) = 0;
};
extern const IID IID_IBaseFilter;

// A kernel-streaming property set of a pin or a filter.
struct IKsPropertySet : IUnknown {
  virtual HRESULT Set(REFGUID set, DWORD id, LPVOID instance, DWORD instance_length, LPVOID data,
                      DWORD data_length) = 0;
  virtual HRESULT Get(REFGUID set, DWORD id, LPVOID instance, DWORD instance_length, LPVOID data,
                      DWORD data_length, DWORD* returned) = 0;
  virtual HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* support) = 0;
};
extern const IID IID_IKsPropertySet;
extern const GUID AMPROPSETID_Pin;
#define AMPROPERTY_PIN_CATEGORY 0

extern const GUID PIN_CATEGORY_CAPTURE;
extern const GUID PIN_CATEGORY_PREVIEW;
extern const GUID MEDIATYPE_Video;

// ---------------------------------------------------------------------------------------------
// Property pages.

struct CAUUID {
  ULONG cElems;
  GUID* pElems;  // CoTaskMemAlloc'd
};

struct ISpecifyPropertyPages : IUnknown {
  virtual HRESULT GetPages(CAUUID* pages) = 0;
};
extern const IID IID_ISpecifyPropertyPages;

// Shows the modal frame of the pages for the objects and returns when the user closes it.
HRESULT OleCreatePropertyFrame(HWND owner, UINT x, UINT y, LPCOLESTR caption, ULONG object_count,
                               IUnknown** objects, ULONG page_count, const CLSID* pages,
                               LCID locale, DWORD reserved, LPVOID reserved_pointer);

// ---------------------------------------------------------------------------------------------
// Graphs.

struct IFilterGraph : IUnknown {
  virtual HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) = 0;
};
extern const IID IID_IFilterGraph;
extern const CLSID CLSID_FilterGraph;

struct IMediaControl : IUnknown {
  virtual HRESULT Run() = 0;
  virtual HRESULT Stop() = 0;
};
extern const IID IID_IMediaControl;

// The graph that builds itself from filters and pins.
struct IGraphBuilder : IFilterGraph {};
extern const IID IID_IGraphBuilder;

struct ICaptureGraphBuilder2 : IUnknown {
  virtual HRESULT SetFiltergraph(IGraphBuilder* graph) = 0;
};
extern const IID IID_ICaptureGraphBuilder2;
extern const CLSID CLSID_CaptureGraphBuilder2;

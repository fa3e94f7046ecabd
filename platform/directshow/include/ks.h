// The kernel-streaming subset of the capture-device helpers: property requests, the control
// interface that sends them, and the topology of a filter's nodes.
#pragma once

#include <dshow.h>

struct KSPROPERTY {
  GUID Set;
  ULONG Id;
  ULONG Flags;
};
using PKSPROPERTY = KSPROPERTY*;

// A property of one topology node.
struct KSP_NODE {
  KSPROPERTY Property;
  ULONG NodeId;
  ULONG Reserved;
};

#define KSPROPERTY_TYPE_GET 0x00000001
#define KSPROPERTY_TYPE_SET 0x00000002
#define KSPROPERTY_TYPE_TOPOLOGY 0x10000000

struct IKsControl : IUnknown {
  virtual HRESULT KsProperty(PKSPROPERTY property, ULONG property_length, LPVOID data,
                             ULONG data_length, ULONG* returned) = 0;
};
extern const IID IID_IKsControl;

struct IKsTopologyInfo : IUnknown {
  virtual HRESULT get_NumNodes(DWORD* count) = 0;
  virtual HRESULT get_NodeType(DWORD index, GUID* type) = 0;
};
extern const IID IID_IKsTopologyInfo;

extern const GUID KSNODETYPE_DEV_SPECIFIC;

// Form1 on the Win32 front gives each box its accessible name and
// description by direct annotation, and takes them back as the window goes.
// The system's annotation service is replaced here by a recording one,
// registered for the service's class in this process, so that the test sees
// what Form1 hands it (Wine has no annotation service of its own).
#include <windows.h>
#include <initguid.h>
#include <oleacc.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>

#include "control_ids.h"
#include "form1_window.h"

namespace {

// Maps an accessibility property to a short key for the recorded maps; any property other than
// name and description becomes "other", so two such properties on one control would share one
// entry.
std::string PropertyName(const MSAAPROPID& property) {
  if (IsEqualGUID(property, PROPID_ACC_NAME)) return "name";
  if (IsEqualGUID(property, PROPID_ACC_DESCRIPTION)) return "description";
  return "other";
}

using Annotation = std::pair<HWND, std::string>;  // control, property

// Annotations by control and property, as SetHwndPropStr and ClearHwndProps leave them.
class RecordingPropServices final : public IAccPropServices {
 public:
  // Annotations now in force: a set adds or replaces the text under (control, property), and a
  // clear erases it, so the map is empty once every set has been cleared.
  std::map<Annotation, std::wstring> annotations;
  // Every (control, property) pair ever cleared, kept after the erase so the test can tell a clear
  // happened rather than a set never made.
  std::set<Annotation> cleared;
  bool other_element = false;  // an object or child other than the control's client area

  // Only IUnknown and IAccPropServices are answered, both by this same object; any other interface
  // yields null and E_NOINTERFACE.
  HRESULT WINAPI QueryInterface(REFIID iid, void** object) override {
    if (iid != IID_IUnknown && iid != IID_IAccPropServices) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<IAccPropServices*>(this);
    return S_OK;
  }
  // Fixed counts, and nothing is ever deleted: the object is a member of the test fixture, so
  // releases by COM clients must not free it.
  ULONG WINAPI AddRef() override { return 2; }
  ULONG WINAPI Release() override { return 1; }

  // The text is copied into a std::wstring, so the caller's buffer may go away after the call.
  HRESULT WINAPI SetHwndPropStr(HWND hwnd, DWORD id_object, DWORD id_child, MSAAPROPID property,
                                LPCWSTR text) override {
    Note(id_object, id_child);
    annotations[{hwnd, PropertyName(property)}] = text;
    return S_OK;
  }
  // Each of the count properties is both erased and noted as cleared; a count of zero changes
  // neither set but still goes through Note.
  HRESULT WINAPI ClearHwndProps(HWND hwnd, DWORD id_object, DWORD id_child, const MSAAPROPID* properties,
                                int count) override {
    Note(id_object, id_child);
    for (int i = 0; i < count; ++i) {
      annotations.erase({hwnd, PropertyName(properties[i])});
      cleared.insert({hwnd, PropertyName(properties[i])});
    }
    return S_OK;
  }

  // These methods return E_NOTIMPL and record nothing, so only SetHwndPropStr and ClearHwndProps
  // can show up in annotations and cleared.
  HRESULT WINAPI SetPropValue(const BYTE*, DWORD, MSAAPROPID, VARIANT) override { return E_NOTIMPL; }
  HRESULT WINAPI SetPropServer(const BYTE*, DWORD, const MSAAPROPID*, int, IAccPropServer*, AnnoScope) override {
    return E_NOTIMPL;
  }
  HRESULT WINAPI ClearProps(const BYTE*, DWORD, const MSAAPROPID*, int) override { return E_NOTIMPL; }
  HRESULT WINAPI SetHwndProp(HWND, DWORD, DWORD, MSAAPROPID, VARIANT) override { return E_NOTIMPL; }
  HRESULT WINAPI SetHwndPropServer(HWND, DWORD, DWORD, const MSAAPROPID*, int, IAccPropServer*,
                                   AnnoScope) override {
    return E_NOTIMPL;
  }
  HRESULT WINAPI ComposeHwndIdentityString(HWND, DWORD, DWORD, BYTE**, DWORD*) override { return E_NOTIMPL; }
  HRESULT WINAPI DecomposeHwndIdentityString(const BYTE*, DWORD, HWND*, DWORD*, DWORD*) override {
    return E_NOTIMPL;
  }
  HRESULT WINAPI SetHmenuProp(HMENU, DWORD, MSAAPROPID, VARIANT) override { return E_NOTIMPL; }
  HRESULT WINAPI SetHmenuPropStr(HMENU, DWORD, MSAAPROPID, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT WINAPI SetHmenuPropServer(HMENU, DWORD, const MSAAPROPID*, int, IAccPropServer*, AnnoScope) override {
    return E_NOTIMPL;
  }
  HRESULT WINAPI ClearHmenuProps(HMENU, DWORD, const MSAAPROPID*, int) override { return E_NOTIMPL; }
  HRESULT WINAPI ComposeHmenuIdentityString(HMENU, DWORD, BYTE**, DWORD*) override { return E_NOTIMPL; }
  HRESULT WINAPI DecomposeHmenuIdentityString(const BYTE*, DWORD, HMENU*, DWORD*) override { return E_NOTIMPL; }

 private:
  // Raises other_element for any call not aimed at a control's own client area (OBJID_CLIENT with
  // CHILDID_SELF); once raised it stays raised.
  void Note(DWORD id_object, DWORD id_child) {
    if (id_object != static_cast<DWORD>(OBJID_CLIENT) || id_child != CHILDID_SELF) other_element = true;
  }
};

// Hands out the fixture's single RecordingPropServices instead of new objects, so every creation
// of the service class in this process reaches the same recorder.
class RecordingFactory final : public IClassFactory {
 public:
  explicit RecordingFactory(RecordingPropServices& services) : services_(services) {}
  HRESULT WINAPI QueryInterface(REFIID iid, void** object) override {
    if (iid != IID_IUnknown && iid != IID_IClassFactory) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  ULONG WINAPI AddRef() override { return 2; }
  ULONG WINAPI Release() override { return 1; }
  HRESULT WINAPI CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return services_.QueryInterface(iid, object);
  }
  // Does nothing: the factory lives exactly as long as the fixture.
  HRESULT WINAPI LockServer(BOOL) override { return S_OK; }

 private:
  RecordingPropServices& services_;
};

class Form1WindowTest : public testing::Test {
 protected:
  // COM must be initialized on this thread before registering; the registration makes this factory
  // answer for CLSID_AccPropServices in-process for the whole test.
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_EQ(CoRegisterClassObject(CLSID_AccPropServices, &factory_, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &registration_),
              S_OK);
  }
  // Revokes the registration before uninitializing COM, the reverse of SetUp's order.
  void TearDown() override {
    CoRevokeClassObject(registration_);
    CoUninitialize();
  }

  // Declared before factory_, so it is constructed first; factory_'s initializer takes a reference
  // to it.
  RecordingPropServices services_;

 private:
  RecordingFactory factory_{services_};
  DWORD registration_ = 0;
};

// EnumChildWindows also visits children of children, so this counts every descendant window.
BOOL CALLBACK CountChild(HWND, LPARAM count) {
  ++*reinterpret_cast<int*>(count);
  return TRUE;
}

std::wstring Text(HWND window) {
  wchar_t text[64] = {};
  return std::wstring(text, static_cast<std::size_t>(GetWindowTextW(window, text, 64)));
}

TEST_F(Form1WindowTest, BoxesCarryAccessibleNamesAndDescriptionsUntilTheWindowGoes) {
  struct Expected {
    int control_id;
    const wchar_t* name;
    const wchar_t* description;
  };
  const Expected boxes[] = {
      {window_win32::kCntControlId, L"Accepted samples", L"How many one-second samples the meter has accepted"},
      {window_win32::kOnesampControlId, L"Latest sample",
       L"Counts of the counter in the latest one-second interval"},
      {window_win32::kAveControlId, L"Average",
       L"Whole part of the average of all accepted samples, in counts per interval"},
  };

  // Kept outside the block so the handles can still serve as keys after Form1Window is gone.
  HWND form = nullptr;
  std::map<int, HWND> controls;
  {
    // Form1Window lives only in this block; EndProgram and its destruction both come before the
    // checks that the annotations were cleared.
    window_win32::Form1Window form1(GetModuleHandleW(nullptr));
    ASSERT_TRUE(form1.Open(SW_SHOWNOACTIVATE));
    form = FindWindowW(L"Form1", nullptr);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(Text(form), L"Form1");

    for (const Expected& box : boxes) {
      SCOPED_TRACE(box.control_id);
      const HWND control = GetDlgItem(form, box.control_id);
      ASSERT_NE(control, nullptr);
      controls[box.control_id] = control;
      // operator[] inserts an empty text when no annotation exists, which then fails this check
      // instead of skipping it.
      EXPECT_EQ(services_.annotations[Annotation(control, "name")], box.name);
      EXPECT_EQ(services_.annotations[Annotation(control, "description")], box.description);
      // Nothing of it on the screen: the box shows no text of its own.
      EXPECT_EQ(Text(control), L"");
    }
    // Three boxes times name and description make 6; an annotation on any other window or property
    // would raise the count.
    EXPECT_EQ(services_.annotations.size(), 6u);
    // No label or other window came with the names: the three boxes are all.
    int children = 0;
    EnumChildWindows(form, CountChild, reinterpret_cast<LPARAM>(&children));
    EXPECT_EQ(children, 3);
    EXPECT_TRUE(services_.cleared.empty());
    form1.EndProgram(0);
  }

  // From here on the stored handles are only keys into the recorded maps, not live windows.
  EXPECT_FALSE(IsWindow(form));
  for (const Expected& box : boxes) {
    SCOPED_TRACE(box.control_id);
    EXPECT_TRUE(services_.cleared.count(Annotation(controls[box.control_id], "name")));
    EXPECT_TRUE(services_.cleared.count(Annotation(controls[box.control_id], "description")));
  }
  // Empty means each annotation set was cleared again; other_element false means every call
  // addressed a control's client area itself.
  EXPECT_TRUE(services_.annotations.empty());
  EXPECT_FALSE(services_.other_element);
}

}  // namespace

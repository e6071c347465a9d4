// A test double of the Task Scheduler 2.0 COM server: an in-process server that a test
// registers in its throwaway Wine prefix under the scheduler's class id, so that the
// real executable talks to it as it would to the operating system's scheduler.
//
// Wine 8.0's own scheduler cannot stand in here: it lacks ITrigger::put_Id,
// ITrigger::get_Repetition, ITriggerCollection::get_Count and get_Item, and saves tasks
// without their triggers and actions.
//
// Driven by the environment the program under test inherits:
//   PLUVO_TASK_DOUBLE_DIR    folder of "calls.txt" (the record) and "store.txt" (the task)
//   PLUVO_TASK_DOUBLE_FAIL   the one call that fails, as recorded ("ITaskSettings::put_Compatibility")
//   PLUVO_TASK_DOUBLE_ERROR  the thread's last error the failed call leaves (decimal)
//
// calls.txt receives one UTF-8 line per call, "Interface::Method ARGUMENTS", with
// " -> failed" on the failed one; "+Kind" and "-Kind" when an object comes and goes;
// "unexpected Interface::Method" for any method the program has no business calling.
// Strings appear in double quotes, marked "(not a BSTR)" when their length prefix does
// not match; VARIANTs as VT_EMPTY or VT_BSTR:"TEXT".
//
// store.txt holds the one registered task as KEY=VALUE lines (name, author, description,
// compatibility, ..., triggers, trigger1.startBoundary, ..., actions, action1.path, user,
// logonType, flags). A test may write it beforehand to stand for an existing task.
#include "platform/win.h"
#include <objbase.h>
#include <oleauto.h>
#include <taskschd.h>

#include <cwchar>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Answers COM activation with an object tree that logs its calls and keeps a task as text.
// DllGetClassObject hands out the static factory, which creates a TaskService; the service gives
// out folders and blank definitions. A definition and the child objects obtained from it share one
// Values map through a shared_ptr, so a setter on a trigger, action or settings object writes
// straight into the definition. Nothing reaches store.txt until TaskFolder::RegisterTaskDefinition
// saves that map, and GetTask reads it back into a separate copy. Interface methods pass through
// Call, which logs them and decides whether they fail, before they change any state.
constexpr CLSID kClsidTaskScheduler = {0x0F87369F, 0xA4E5, 0x4CFC, {0xBD, 0x3E, 0x73, 0xE6, 0x15, 0x45, 0x72, 0xDD}};
// Equals 0x80070002, the HRESULT form of Win32 error 2. GetTask and DeleteTask return it when the
// store is absent or holds a task of another name.
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// Counts the living Object instances for DllCanUnloadNow. It is a LONG because the Interlocked
// functions work on that type; the static factory is not an Object and does not count.
LONG g_liveObjects = 0;

// An unset, an empty and an overlong variable all come back as an empty string. On success the
// returned length leaves out the terminator, so at most 1023 characters fit; for a longer value
// the function returns the size it needs, at least 1025, which the range check rejects.
std::wstring Environment(const wchar_t* name) {
  wchar_t value[1024];
  const DWORD length = GetEnvironmentVariableW(name, value, 1024);
  return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

// The environment is read again for each path, so nothing is cached between calls.
std::wstring FilePath(const wchar_t* name) { return Environment(L"PLUVO_TASK_DOUBLE_DIR") + L"\\" + name; }

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
  return bytes;
}

std::wstring Wide(const std::string& bytes) {
  // The same guard as in Utf8: MultiByteToWideChar also fails on a zero length.
  if (bytes.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring text(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), size);
  return text;
}

// File work here must not disturb what the program reads from GetLastError.
class KeepLastError {
 public:
  // The value is captured on construction, so the guard must be declared before the first API call
  // it is to hide. Its destructor then restores the value on every return path, early ones
  // included.
  KeepLastError() : saved_(GetLastError()) {}
  ~KeepLastError() { SetLastError(saved_); }

 private:
  DWORD saved_;
};

void Record(const std::wstring& line) {
  const KeepLastError keep;
  // FILE_APPEND_DATA without FILE_WRITE_DATA makes each write land at the end of the file, and
  // OPEN_ALWAYS creates the file on the first call. The sharing flags let another handle read or
  // append meanwhile. The file is opened and closed for every line, so the record is complete up
  // to the latest call.
  HANDLE file = CreateFileW(FilePath(L"calls.txt").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, 0, nullptr);
  // A record that cannot be opened drops the line silently; the call being recorded still goes on
  // with its normal result.
  if (file == INVALID_HANDLE_VALUE) return;
  // The line and its newline go out in one WriteFile, so a line is not split between two writes.
  const std::string bytes = Utf8(line) + "\n";
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

// Records the call; the configured one fails with E_FAIL and the configured last error.
HRESULT Call(const std::wstring& name, const std::wstring& arguments = L"") {
  // The comparison uses the bare name without arguments, so a configured "ITrigger::put_Id" fails
  // that method on every trigger, whatever id is passed. With nothing configured the empty string
  // matches no call name.
  const bool fails = Environment(L"PLUVO_TASK_DOUBLE_FAIL") == name;
  Record(name + (arguments.empty() ? L"" : L" " + arguments) + (fails ? L" -> failed" : L""));
  if (!fails) return S_OK;
  // Must come after Record, whose guard would otherwise put the earlier last error back over this
  // one. Callers return at once on failure or go on without touching the last error, so the
  // program finds this value.
  SetLastError(wcstoul(Environment(L"PLUVO_TASK_DOUBLE_ERROR").c_str(), nullptr, 10));
  return E_FAIL;
}

std::wstring Text(BSTR text) {
  if (!text) return L"null";
  // SysStringLen reads the length stored in front of a BSTR, while wcslen counts up to the first
  // null. SysAllocString(L"PT1H") gives 4 for both and counts as genuine; a plain wide string has
  // no such prefix. A BSTR with an embedded null is marked too, and shown only up to that null.
  const bool genuine = SysStringLen(text) == std::wcslen(text);
  return L"\"" + std::wstring(text) + L"\"" + (genuine ? L"" : L"(not a BSTR)");
}

std::wstring Text(const VARIANT& value) {
  if (value.vt == VT_EMPTY) return L"VT_EMPTY";
  if (value.vt == VT_BSTR) return L"VT_BSTR:" + Text(value.bstrVal);
  // Types other than empty and string are shown by number only, so a VT_BOOL argument reads
  // "VT_11".
  return L"VT_" + std::to_wstring(value.vt);
}

// Used for stored values, where Text is used for the record: no quotes or marks, and null becomes
// an empty string, so store.txt does not tell null from empty.
std::wstring Plain(BSTR text) { return text ? std::wstring(text) : std::wstring(); }

// The task's values, shared by a definition and the objects handed out from it.
using Values = std::map<std::wstring, std::wstring>;
using SharedValues = std::shared_ptr<Values>;

bool LoadStore(Values& values) {
  const KeepLastError keep;
  HANDLE file =
      CreateFileW(FilePath(L"store.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    const std::wstring line = Wide(bytes.substr(start, end - start));
    const size_t equals = line.find(L'=');
    if (equals != std::wstring::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    start = end + 1;
  }
  return true;
}

void SaveStore(const Values& values) {
  const KeepLastError keep;
  // CREATE_ALWAYS empties an existing file, so the store holds just the keys of this map and
  // nothing of the task saved before.
  HANDLE file = CreateFileW(FilePath(L"store.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  std::string bytes;
  // The map is ordered, so lines come out sorted by key and the same values always give the same
  // file.
  for (const auto& [key, value] : values) bytes += Utf8(key + L"=" + value) + "\n";
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

// Reads a counter such as "triggers". A missing key or text that is not a number gives 0, so a new
// definition needs no initial counters.
long Count(const Values& values, const std::wstring& key) {
  const auto found = values.find(key);
  return found == values.end() ? 0 : std::wcstol(found->second.c_str(), nullptr, 10);
}

template <typename Out>
void ResetOut(Out** out) {
  // COM callers expect a failed call to leave a null out pointer. Methods therefore clear it
  // before Call can fail; a null out is tolerated here.
  if (out) *out = nullptr;
}

// IUnknown and IDispatch of one object with its interface chain I. Every object records
// its coming and going, so that a test sees whether each was released.
template <typename I>
class Object : public I {
 public:
  // The kind is both the name in the "+" and "-" lines and the prefix of the call names built by
  // Name. It must be set before Record uses it, which the initializer list ensures.
  explicit Object(std::wstring kind) : kind_(std::move(kind)) {
    InterlockedIncrement(&g_liveObjects);
    Record(L"+" + kind_);
  }
  // Virtual so that Release, which deletes through Object, also destroys the members of the
  // derived class. Virtual functions first declared in Object follow the inherited interface slots
  // in the vtable, so callers see the COM layout unchanged.
  virtual ~Object() {
    Record(L"-" + kind_);
    InterlockedDecrement(&g_liveObjects);
  }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (Recorded(iid)) {
      // Logged as, for example, "ITrigger::QueryInterface IDailyTrigger", and made to fail under
      // the name "ITrigger::QueryInterface". Call's E_FAIL is replaced by E_NOINTERFACE, the usual
      // answer for a refused interface; the configured last error remains.
      if (FAILED(Call(kind_ + L"::QueryInterface", Recorded(iid)))) return E_NOINTERFACE;
    } else if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IDispatch) && !IsEqualIID(iid, __uuidof(I)) &&
               !Implements(iid)) {
      return E_NOINTERFACE;
    }
    this->AddRef();
    *out = static_cast<I*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&references_);
    // The count is kept in a local because the object, including references_, is gone after the
    // delete.
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return Unexpected(L"GetTypeInfoCount"); }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return Unexpected(L"GetTypeInfo"); }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return Unexpected(L"GetIDsOfNames");
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return Unexpected(L"Invoke");
  }

 protected:
  // Further interfaces of the chain, handed out without a record.
  virtual bool Implements(REFIID) { return false; }
  // The name of an interface of the chain that the program must ask for (and a test
  // may refuse), whose query is recorded as a call; null for the others.
  virtual const wchar_t* Recorded(REFIID) { return nullptr; }

  // Leaves out parameters untouched and returns E_NOTIMPL. The record uses the object's kind, so
  // an unexpected get_DaysInterval appears under ITrigger, although IDailyTrigger declares it.
  HRESULT Unexpected(const wchar_t* method) {
    Record(L"unexpected " + kind_ + L"::" + method);
    return E_NOTIMPL;
  }
  std::wstring Name(const wchar_t* method) const { return kind_ + L"::" + method; }

 private:
  std::wstring kind_;
  // A new object starts with the reference its creator holds. Methods that hand out a new object
  // pass this reference to the caller, so they do not call AddRef.
  LONG references_ = 1;
};

// Defines an override that only reports itself. The empty wide literal joined to the stringized
// name makes the whole name wide, and the parameters are types without names because nothing reads
// them. Each class needs one per remaining pure virtual method, or it could not be instantiated.
#define UNEXPECTED(method, ...) \
  HRESULT STDMETHODCALLTYPE method(__VA_ARGS__) override { return Unexpected(L"" #method); }

// Writes into the map of the trigger that made it. The prefix already ends in a dot, so for the
// first trigger the interval goes to "trigger1.repetition.interval". Several patterns taken from
// one trigger write the same keys.
class RepetitionPattern : public Object<IRepetitionPattern> {
 public:
  RepetitionPattern(SharedValues values, std::wstring prefix)
      : Object(L"IRepetitionPattern"), values_(std::move(values)), prefix_(std::move(prefix)) {}

  HRESULT STDMETHODCALLTYPE put_Interval(BSTR interval) override {
    const HRESULT result = Call(Name(L"put_Interval"), Text(interval));
    // The value is stored only after Call succeeds, so a call made to fail leaves the definition
    // as it was.
    if (SUCCEEDED(result)) (*values_)[prefix_ + L"repetition.interval"] = Plain(interval);
    return result;
  }
  HRESULT STDMETHODCALLTYPE put_Duration(BSTR duration) override {
    const HRESULT result = Call(Name(L"put_Duration"), Text(duration));
    if (SUCCEEDED(result)) (*values_)[prefix_ + L"repetition.duration"] = Plain(duration);
    return result;
  }
  UNEXPECTED(get_Interval, BSTR*)
  UNEXPECTED(get_Duration, BSTR*)
  UNEXPECTED(get_StopAtDurationEnd, VARIANT_BOOL*)
  UNEXPECTED(put_StopAtDurationEnd, VARIANT_BOOL)

 private:
  SharedValues values_;
  std::wstring prefix_;
};

// Carries the kind ITrigger although it implements IDailyTrigger, so its coming and going read
// "+ITrigger" and "-ITrigger". It holds no values itself, only the shared map and a prefix such as
// "trigger2.", so two objects for the same index are interchangeable.
class Trigger : public Object<IDailyTrigger> {
 public:
  Trigger(SharedValues values, long index)
      : Object(L"ITrigger"), values_(std::move(values)), prefix_(L"trigger" + std::to_wstring(index) + L".") {}

  HRESULT STDMETHODCALLTYPE put_Id(BSTR id) override { return Put(L"ITrigger::put_Id", L"id", id); }
  HRESULT STDMETHODCALLTYPE put_StartBoundary(BSTR start) override {
    return Put(L"ITrigger::put_StartBoundary", L"startBoundary", start);
  }
  HRESULT STDMETHODCALLTYPE put_DaysInterval(short days) override {
    // The call name is spelled out, since Name would put the method under ITrigger.
    const HRESULT result = Call(L"IDailyTrigger::put_DaysInterval", std::to_wstring(days));
    if (SUCCEEDED(result)) (*values_)[prefix_ + L"daysInterval"] = std::to_wstring(days);
    return result;
  }
  HRESULT STDMETHODCALLTYPE get_Repetition(IRepetitionPattern** repeat) override {
    ResetOut(repeat);
    const HRESULT result = Call(L"ITrigger::get_Repetition");
    // Each call makes a new object, which the caller must release. It holds its own share of the
    // map, so it stays usable after the trigger is released.
    if (SUCCEEDED(result)) *repeat = new RepetitionPattern(values_, prefix_);
    return result;
  }
  UNEXPECTED(get_Type, TASK_TRIGGER_TYPE2*)
  UNEXPECTED(get_Id, BSTR*)
  UNEXPECTED(put_Repetition, IRepetitionPattern*)
  UNEXPECTED(get_ExecutionTimeLimit, BSTR*)
  UNEXPECTED(put_ExecutionTimeLimit, BSTR)
  UNEXPECTED(get_StartBoundary, BSTR*)
  UNEXPECTED(get_EndBoundary, BSTR*)
  UNEXPECTED(put_EndBoundary, BSTR)
  UNEXPECTED(get_Enabled, VARIANT_BOOL*)
  UNEXPECTED(put_Enabled, VARIANT_BOOL)
  UNEXPECTED(get_DaysInterval, short*)
  UNEXPECTED(get_RandomDelay, BSTR*)
  UNEXPECTED(put_RandomDelay, BSTR)

 protected:
  // ITrigger is granted without a record, as it is the base that Create and get_Item already hand
  // out.
  bool Implements(REFIID iid) override { return IsEqualIID(iid, __uuidof(ITrigger)); }
  // The collection returns an ITrigger, so the program has to query for IDailyTrigger before it
  // can set the days interval; this puts that step in the record and lets a test refuse it.
  const wchar_t* Recorded(REFIID iid) override {
    return IsEqualIID(iid, __uuidof(IDailyTrigger)) ? L"IDailyTrigger" : nullptr;
  }

 private:
  HRESULT Put(const wchar_t* name, const wchar_t* key, BSTR value) {
    const HRESULT result = Call(name, Text(value));
    if (SUCCEEDED(result)) (*values_)[prefix_ + key] = Plain(value);
    return result;
  }

  SharedValues values_;
  std::wstring prefix_;
};

class TriggerCollection : public Object<ITriggerCollection> {
 public:
  explicit TriggerCollection(SharedValues values) : Object(L"ITriggerCollection"), values_(std::move(values)) {}

  HRESULT STDMETHODCALLTYPE get_Count(LONG* count) override {
    const HRESULT result = Call(Name(L"get_Count"));
    // The count comes from the map, so for a task read from the store it is the "triggers" line
    // that decides, not the number of "triggerN." keys.
    if (SUCCEEDED(result)) *count = Count(*values_, L"triggers");
    return result;
  }
  HRESULT STDMETHODCALLTYPE get_Item(LONG index, ITrigger** trigger) override {
    ResetOut(trigger);
    const HRESULT result = Call(Name(L"get_Item"), std::to_wstring(index));
    if (FAILED(result)) return result;
    // Indexes start at 1: with two triggers 1 and 2 are valid, 0 and 3 are not. The call is
    // already recorded as made, so this error shows no " -> failed" mark.
    if (index < 1 || index > Count(*values_, L"triggers")) return E_INVALIDARG;
    *trigger = new Trigger(values_, index);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Create(TASK_TRIGGER_TYPE2 type, ITrigger** trigger) override {
    ResetOut(trigger);
    const HRESULT result = Call(Name(L"Create"), std::to_wstring(type));
    if (FAILED(result)) return result;
    // New triggers go at the end. With "triggers" at 1, the next one gets index 2, sets "triggers"
    // to 2 and stores its type under "trigger2.type". The object is a daily trigger whatever the
    // type, which is only noted down.
    const long index = Count(*values_, L"triggers") + 1;
    (*values_)[L"triggers"] = std::to_wstring(index);
    (*values_)[L"trigger" + std::to_wstring(index) + L".type"] = std::to_wstring(type);
    *trigger = new Trigger(values_, index);
    return S_OK;
  }
  UNEXPECTED(get__NewEnum, IUnknown**)
  UNEXPECTED(Remove, VARIANT)
  UNEXPECTED(Clear)

 private:
  SharedValues values_;
};

// Follows the same pattern as Trigger: handed out as IAction, with the kind IAction, while the
// query for IExecAction is recorded and can be refused. For the first action the path goes to
// "action1.path".
class ExecAction : public Object<IExecAction> {
 public:
  ExecAction(SharedValues values, long index)
      : Object(L"IAction"), values_(std::move(values)), prefix_(L"action" + std::to_wstring(index) + L".") {}

  HRESULT STDMETHODCALLTYPE put_Path(BSTR path) override {
    const HRESULT result = Call(L"IExecAction::put_Path", Text(path));
    if (SUCCEEDED(result)) (*values_)[prefix_ + L"path"] = Plain(path);
    return result;
  }
  UNEXPECTED(get_Id, BSTR*)
  UNEXPECTED(put_Id, BSTR)
  UNEXPECTED(get_Type, TASK_ACTION_TYPE*)
  UNEXPECTED(get_Path, BSTR*)
  UNEXPECTED(get_Arguments, BSTR*)
  UNEXPECTED(put_Arguments, BSTR)
  UNEXPECTED(get_WorkingDirectory, BSTR*)
  UNEXPECTED(put_WorkingDirectory, BSTR)

 protected:
  bool Implements(REFIID iid) override { return IsEqualIID(iid, __uuidof(IAction)); }
  const wchar_t* Recorded(REFIID iid) override {
    return IsEqualIID(iid, __uuidof(IExecAction)) ? L"IExecAction" : nullptr;
  }

 private:
  SharedValues values_;
  std::wstring prefix_;
};

class ActionCollection : public Object<IActionCollection> {
 public:
  explicit ActionCollection(SharedValues values) : Object(L"IActionCollection"), values_(std::move(values)) {}

  HRESULT STDMETHODCALLTYPE Create(TASK_ACTION_TYPE type, IAction** action) override {
    ResetOut(action);
    const HRESULT result = Call(Name(L"Create"), std::to_wstring(type));
    if (FAILED(result)) return result;
    // Numbered like triggers. After Clear the counter is gone and counts as 0, so the next action
    // is number 1 again.
    const long index = Count(*values_, L"actions") + 1;
    (*values_)[L"actions"] = std::to_wstring(index);
    (*values_)[L"action" + std::to_wstring(index) + L".type"] = std::to_wstring(type);
    *action = new ExecAction(values_, index);
    return S_OK;
  }
  // Removes every action of the definition.
  HRESULT STDMETHODCALLTYPE Clear() override {
    const HRESULT result = Call(Name(L"Clear"));
    if (FAILED(result)) return result;
    // The prefix test matches the "actions" counter as well as keys such as "action1.path", and
    // other keys stay. The iterator advances through the result of erase, because the erased one
    // is no longer valid. Any new key that starts with "action" would be removed here too.
    for (auto it = values_->begin(); it != values_->end();)
      it = it->first == L"actions" || it->first.rfind(L"action", 0) == 0 ? values_->erase(it) : std::next(it);
    return S_OK;
  }
  UNEXPECTED(get_Count, LONG*)
  UNEXPECTED(get_Item, LONG, IAction**)
  UNEXPECTED(get__NewEnum, IUnknown**)
  UNEXPECTED(get_XmlText, BSTR*)
  UNEXPECTED(put_XmlText, BSTR)
  UNEXPECTED(Remove, VARIANT)
  UNEXPECTED(get_Context, BSTR*)
  UNEXPECTED(put_Context, BSTR)

 private:
  SharedValues values_;
};

// Settings sit at the top level of the map without a prefix, since a definition has one set of
// them.
class TaskSettings : public Object<ITaskSettings> {
 public:
  explicit TaskSettings(SharedValues values) : Object(L"ITaskSettings"), values_(std::move(values)) {}

  HRESULT STDMETHODCALLTYPE put_Compatibility(TASK_COMPATIBILITY level) override {
    return Put(L"put_Compatibility", L"compatibility", level);
  }
  HRESULT STDMETHODCALLTYPE put_DisallowStartIfOnBatteries(VARIANT_BOOL disallow) override {
    return Put(L"put_DisallowStartIfOnBatteries", L"disallowStartIfOnBatteries", disallow);
  }
  HRESULT STDMETHODCALLTYPE put_RunOnlyIfNetworkAvailable(VARIANT_BOOL run) override {
    return Put(L"put_RunOnlyIfNetworkAvailable", L"runOnlyIfNetworkAvailable", run);
  }
  UNEXPECTED(get_AllowDemandStart, VARIANT_BOOL*)
  UNEXPECTED(put_AllowDemandStart, VARIANT_BOOL)
  UNEXPECTED(get_RestartInterval, BSTR*)
  UNEXPECTED(put_RestartInterval, BSTR)
  UNEXPECTED(get_RestartCount, INT*)
  UNEXPECTED(put_RestartCount, INT)
  UNEXPECTED(get_MultipleInstances, TASK_INSTANCES_POLICY*)
  UNEXPECTED(put_MultipleInstances, TASK_INSTANCES_POLICY)
  UNEXPECTED(get_StopIfGoingOnBatteries, VARIANT_BOOL*)
  UNEXPECTED(put_StopIfGoingOnBatteries, VARIANT_BOOL)
  UNEXPECTED(get_DisallowStartIfOnBatteries, VARIANT_BOOL*)
  UNEXPECTED(get_AllowHardTerminate, VARIANT_BOOL*)
  UNEXPECTED(put_AllowHardTerminate, VARIANT_BOOL)
  UNEXPECTED(get_StartWhenAvailable, VARIANT_BOOL*)
  UNEXPECTED(put_StartWhenAvailable, VARIANT_BOOL)
  UNEXPECTED(get_XmlText, BSTR*)
  UNEXPECTED(put_XmlText, BSTR)
  UNEXPECTED(get_RunOnlyIfNetworkAvailable, VARIANT_BOOL*)
  UNEXPECTED(get_ExecutionTimeLimit, BSTR*)
  UNEXPECTED(put_ExecutionTimeLimit, BSTR)
  UNEXPECTED(get_Enabled, VARIANT_BOOL*)
  UNEXPECTED(put_Enabled, VARIANT_BOOL)
  UNEXPECTED(get_DeleteExpiredTaskAfter, BSTR*)
  UNEXPECTED(put_DeleteExpiredTaskAfter, BSTR)
  UNEXPECTED(get_Priority, INT*)
  UNEXPECTED(put_Priority, INT)
  UNEXPECTED(get_Compatibility, TASK_COMPATIBILITY*)
  UNEXPECTED(get_Hidden, VARIANT_BOOL*)
  UNEXPECTED(put_Hidden, VARIANT_BOOL)
  UNEXPECTED(get_IdleSettings, IIdleSettings**)
  UNEXPECTED(put_IdleSettings, IIdleSettings*)
  UNEXPECTED(get_RunOnlyIfIdle, VARIANT_BOOL*)
  UNEXPECTED(put_RunOnlyIfIdle, VARIANT_BOOL)
  UNEXPECTED(get_WakeToRun, VARIANT_BOOL*)
  UNEXPECTED(put_WakeToRun, VARIANT_BOOL)
  UNEXPECTED(get_NetworkSettings, INetworkSettings**)
  UNEXPECTED(put_NetworkSettings, INetworkSettings*)

 private:
  // Takes enumerations and VARIANT_BOOL alike as a long. VARIANT_TRUE is -1, so a true setting is
  // recorded and stored as "-1" and a false one as "0".
  HRESULT Put(const wchar_t* method, const wchar_t* key, long value) {
    const HRESULT result = Call(Name(method), std::to_wstring(value));
    if (SUCCEEDED(result)) (*values_)[key] = std::to_wstring(value);
    return result;
  }

  SharedValues values_;
};

class RegistrationInfo : public Object<IRegistrationInfo> {
 public:
  explicit RegistrationInfo(SharedValues values) : Object(L"IRegistrationInfo"), values_(std::move(values)) {}

  HRESULT STDMETHODCALLTYPE put_Author(BSTR author) override { return Put(L"put_Author", L"author", author); }
  HRESULT STDMETHODCALLTYPE put_Description(BSTR description) override {
    return Put(L"put_Description", L"description", description);
  }
  UNEXPECTED(get_Description, BSTR*)
  UNEXPECTED(get_Author, BSTR*)
  UNEXPECTED(get_Version, BSTR*)
  UNEXPECTED(put_Version, BSTR)
  UNEXPECTED(get_Date, BSTR*)
  UNEXPECTED(put_Date, BSTR)
  UNEXPECTED(get_Documentation, BSTR*)
  UNEXPECTED(put_Documentation, BSTR)
  UNEXPECTED(get_XmlText, BSTR*)
  UNEXPECTED(put_XmlText, BSTR)
  UNEXPECTED(get_URI, BSTR*)
  UNEXPECTED(put_URI, BSTR)
  UNEXPECTED(get_SecurityDescriptor, VARIANT*)
  UNEXPECTED(put_SecurityDescriptor, VARIANT)
  UNEXPECTED(get_Source, BSTR*)
  UNEXPECTED(put_Source, BSTR)

 private:
  // The record gets the quoted Text form, which shows null and the BSTR check; the store gets the
  // bare value.
  HRESULT Put(const wchar_t* method, const wchar_t* key, BSTR value) {
    const HRESULT result = Call(Name(method), Text(value));
    if (SUCCEEDED(result)) (*values_)[key] = Plain(value);
    return result;
  }

  SharedValues values_;
};

class TaskDefinition : public Object<ITaskDefinition> {
 public:
  explicit TaskDefinition(SharedValues values) : Object(L"ITaskDefinition"), values_(std::move(values)) {}

  // Refers to the live map, so a caller that wants a snapshot must copy it, as
  // RegisterTaskDefinition does.
  const Values& Contents() const { return *values_; }

  HRESULT STDMETHODCALLTYPE get_RegistrationInfo(IRegistrationInfo** info) override {
    return Hand(L"get_RegistrationInfo", info, [this] { return new RegistrationInfo(values_); });
  }
  HRESULT STDMETHODCALLTYPE get_Triggers(ITriggerCollection** triggers) override {
    return Hand(L"get_Triggers", triggers, [this] { return new TriggerCollection(values_); });
  }
  HRESULT STDMETHODCALLTYPE get_Settings(ITaskSettings** settings) override {
    return Hand(L"get_Settings", settings, [this] { return new TaskSettings(values_); });
  }
  HRESULT STDMETHODCALLTYPE get_Actions(IActionCollection** actions) override {
    return Hand(L"get_Actions", actions, [this] { return new ActionCollection(values_); });
  }
  UNEXPECTED(put_RegistrationInfo, IRegistrationInfo*)
  UNEXPECTED(put_Triggers, ITriggerCollection*)
  UNEXPECTED(put_Settings, ITaskSettings*)
  UNEXPECTED(get_Data, BSTR*)
  UNEXPECTED(put_Data, BSTR)
  UNEXPECTED(get_Principal, IPrincipal**)
  UNEXPECTED(put_Principal, IPrincipal*)
  UNEXPECTED(put_Actions, IActionCollection*)
  UNEXPECTED(get_XmlText, BSTR*)
  UNEXPECTED(put_XmlText, BSTR)

 private:
  // Shared body of the four getters. The maker runs only when Call succeeds, so a refused getter
  // creates no object and leaves no "+Kind" line. Each call gives a new object over the same map,
  // and changes made through one are visible through the others.
  template <typename Out, typename Make>
  HRESULT Hand(const wchar_t* method, Out** out, Make make) {
    ResetOut(out);
    const HRESULT result = Call(Name(method));
    if (SUCCEEDED(result)) *out = make();
    return result;
  }

  SharedValues values_;
};

// Holds its values by copy, as they were when the task was read or registered; later changes to
// the store do not reach it.
class RegisteredTask : public Object<IRegisteredTask> {
 public:
  explicit RegisteredTask(Values values) : Object(L"IRegisteredTask"), values_(std::move(values)) {}

  HRESULT STDMETHODCALLTYPE get_Definition(ITaskDefinition** definition) override {
    ResetOut(definition);
    const HRESULT result = Call(Name(L"get_Definition"));
    // Every definition gets its own copy of the map. Edits to it affect neither this task nor
    // store.txt until the definition is registered again, so an update that fails halfway leaves
    // the stored task as it was.
    if (SUCCEEDED(result)) *definition = new TaskDefinition(std::make_shared<Values>(values_));
    return result;
  }
  UNEXPECTED(get_Name, BSTR*)
  UNEXPECTED(get_Path, BSTR*)
  UNEXPECTED(get_State, TASK_STATE*)
  UNEXPECTED(get_Enabled, VARIANT_BOOL*)
  UNEXPECTED(put_Enabled, VARIANT_BOOL)
  UNEXPECTED(Run, VARIANT, IRunningTask**)
  UNEXPECTED(RunEx, VARIANT, LONG, LONG, BSTR, IRunningTask**)
  UNEXPECTED(GetInstances, LONG, IRunningTaskCollection**)
  UNEXPECTED(get_LastRunTime, DATE*)
  UNEXPECTED(get_LastTaskResult, LONG*)
  UNEXPECTED(get_NumberOfMissedRuns, LONG*)
  UNEXPECTED(get_NextRunTime, DATE*)
  UNEXPECTED(get_Xml, BSTR*)
  UNEXPECTED(GetSecurityDescriptor, LONG, BSTR*)
  UNEXPECTED(SetSecurityDescriptor, BSTR, LONG)
  UNEXPECTED(Stop, LONG)
  UNEXPECTED(GetRunTimes, const LPSYSTEMTIME, const LPSYSTEMTIME, DWORD*, LPSYSTEMTIME*)

 private:
  Values values_;
};

// Keeps no state: each method reads or writes store.txt afresh, so folders obtained separately,
// even in different processes, see the same task.
class TaskFolder : public Object<ITaskFolder> {
 public:
  TaskFolder() : Object(L"ITaskFolder") {}

  HRESULT STDMETHODCALLTYPE GetTask(BSTR path, IRegisteredTask** task) override {
    ResetOut(task);
    const HRESULT result = Call(Name(L"GetTask"), Text(path));
    if (FAILED(result)) return result;
    Values stored;
    // The name must match exactly, including case and any leading backslash. As with a bad index
    // in get_Item, the record shows the call without a failure mark.
    if (!LoadStore(stored) || stored[L"name"] != Plain(path)) return kNotFound;
    *task = new RegisteredTask(stored);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DeleteTask(BSTR name, LONG flags) override {
    const HRESULT result = Call(Name(L"DeleteTask"), Text(name) + L" " + std::to_wstring(flags));
    if (FAILED(result)) return result;
    Values stored;
    if (!LoadStore(stored) || stored[L"name"] != Plain(name)) return kNotFound;
    // LoadStore has its own guard and has already closed the file. This one covers the deletion,
    // so that DeleteFileW leaves the caller's last error alone.
    const KeepLastError keep;
    DeleteFileW(FilePath(L"store.txt").c_str());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RegisterTaskDefinition(BSTR path, ITaskDefinition* definition, LONG flags, VARIANT user,
                                                   VARIANT password, TASK_LOGON_TYPE logon, VARIANT sddl,
                                                   IRegisteredTask** task) override {
    ResetOut(task);
    // All arguments go into one line, so a test can check them together; the password and sddl
    // appear only there and are not put in the store.
    const HRESULT result =
        Call(Name(L"RegisterTaskDefinition"), Text(path) + L" flags=" + std::to_wstring(flags) + L" user=" +
                                                  Text(user) + L" password=" + Text(password) + L" logonType=" +
                                                  std::to_wstring(logon) + L" sddl=" + Text(sddl));
    if (FAILED(result)) return result;
    // Casts without a check: the definition must be one that this server made, through NewTask or
    // get_Definition. The contents are copied, so the four keys added below stay out of the
    // caller's definition.
    Values stored = static_cast<TaskDefinition*>(definition)->Contents();
    stored[L"name"] = Plain(path);
    stored[L"flags"] = std::to_wstring(flags);
    // A user given as VT_EMPTY is stored as an empty value; the record still shows which type was
    // passed.
    stored[L"user"] = user.vt == VT_BSTR ? Plain(user.bstrVal) : L"";
    stored[L"logonType"] = std::to_wstring(logon);
    // Replaces the whole store whatever the flags say, so registering a second name drops the
    // first task. The flags are only noted down.
    SaveStore(stored);
    // Unlike most out parameters here, this one may be null, for a caller that does not want the
    // registered task back.
    if (task) *task = new RegisteredTask(stored);
    return S_OK;
  }
  UNEXPECTED(get_Name, BSTR*)
  UNEXPECTED(get_Path, BSTR*)
  UNEXPECTED(GetFolder, BSTR, ITaskFolder**)
  UNEXPECTED(GetFolders, LONG, ITaskFolderCollection**)
  UNEXPECTED(CreateFolder, BSTR, VARIANT, ITaskFolder**)
  UNEXPECTED(DeleteFolder, BSTR, LONG)
  UNEXPECTED(GetTasks, LONG, IRegisteredTaskCollection**)
  UNEXPECTED(RegisterTask, BSTR, BSTR, LONG, VARIANT, VARIANT, TASK_LOGON_TYPE, VARIANT, IRegisteredTask**)
  UNEXPECTED(GetSecurityDescriptor, LONG, BSTR*)
  UNEXPECTED(SetSecurityDescriptor, BSTR, LONG)
};

class TaskService : public Object<ITaskService> {
 public:
  TaskService() : Object(L"ITaskService") {}

  HRESULT STDMETHODCALLTYPE Connect(VARIANT server, VARIANT user, VARIANT domain, VARIANT password) override {
    return Call(Name(L"Connect"), Text(server) + L" " + Text(user) + L" " + Text(domain) + L" " + Text(password));
  }
  HRESULT STDMETHODCALLTYPE GetFolder(BSTR path, ITaskFolder** folder) override {
    ResetOut(folder);
    const HRESULT result = Call(Name(L"GetFolder"), Text(path));
    if (SUCCEEDED(result)) *folder = new TaskFolder();
    return result;
  }
  HRESULT STDMETHODCALLTYPE NewTask(DWORD flags, ITaskDefinition** definition) override {
    ResetOut(definition);
    const HRESULT result = Call(Name(L"NewTask"), std::to_wstring(flags));
    if (SUCCEEDED(result)) *definition = new TaskDefinition(std::make_shared<Values>());
    return result;
  }
  UNEXPECTED(GetRunningTasks, LONG, IRunningTaskCollection**)
  UNEXPECTED(get_Connected, VARIANT_BOOL*)
  UNEXPECTED(get_TargetServer, BSTR*)
  UNEXPECTED(get_ConnectedUser, BSTR*)
  UNEXPECTED(get_ConnectedDomain, BSTR*)
  UNEXPECTED(get_HighestVersion, DWORD*)
};

// Not an Object: it lives as long as the module, so it neither counts references nor records its
// coming and going.
class ClassFactory : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  // The fixed results only need to be nonzero, so that no caller takes the factory for destroyed.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // one static instance
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Aggregation is refused before Call, so such a request leaves no record.
    if (outer) return CLASS_E_NOAGGREGATION;
    const HRESULT result = Call(L"IClassFactory::CreateInstance");
    if (FAILED(result)) return result;
    TaskService* service = new TaskService();
    // The service starts with one reference and a successful query adds the caller's. The Release
    // that follows drops the first, leaving one for the caller; if the query failed, it destroys
    // the service, and the record shows "+ITaskService" followed by "-ITaskService".
    const HRESULT asked = service->QueryInterface(iid, out);
    service->Release();
    return asked;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

ClassFactory g_factory;

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Only the scheduler's class id is served, so a registration under any other id fails here
  // instead of yielding a factory.
  if (!IsEqualCLSID(clsid, kClsidTaskScheduler)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, out);
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  // S_FALSE keeps COM from unloading the module while an object still lives, since its code and
  // vtables are in this module.
  return g_liveObjects == 0 ? S_OK : S_FALSE;
}

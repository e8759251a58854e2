// The Call method of IMOADRXLINGO: the four instance methods that keep one
// script value in the instance, and the Quillbox handler, which runs one
// command with the texts of its arguments and answers with a string.
#include <new>

#include "command/command.h"
#include "command/errors.h"
#include "host/entry_points.h"
#include "host/xtra.h"

namespace qbx {

InterfaceObject* currentXtra = nullptr;

namespace {

// Makes the instance and its services current for one command and puts the
// previous ones back afterwards, whatever the command does.
class CallScope {
 public:
  explicit CallScope(InterfaceObject* through) : xtra_(currentXtra), services_(hostServices()) {
    currentXtra = through;
    setHostServices(&xtraServices());
  }
  ~CallScope() {
    currentFrame = nullptr;
    setHostServices(services_);
    currentXtra = xtra_;
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  InterfaceObject* xtra_;
  HostServices* services_;
};

void reply(HostValues* values, MoaCallRecord* record, const char* text) {
  values->methods->textToString(values, text, &record->result);
}

// Runs the dispatcher; an exception must never cross into the host.
void dispatchGuarded(CommandFrame* frame) {
  try {
    dispatchCommand(frame);
  } catch (const std::bad_alloc&) {
    replyAndFlag(kErrNoMemory);
  } catch (...) {
    replyAndFlag(kErrInternal);
  }
}

// One Quillbox command. Arguments beyond what a frame holds are never read;
// a missing argument array counts as no argument.
void runCommand(InterfaceObject* through, MoaCallRecord* record) {
  HostValues* values = through->owner->values();
  int32_t count = record->args ? record->argCount : 0;
  if (count < 0) count = 0;
  if (count > kMaxArguments) count = kMaxArguments;

  CommandFrame frame{};
  bool complete = true;
  for (int32_t i = 0; i < count && complete; ++i) {
    frame.args[i] = valueText(values, record->args[i]);
    complete = frame.args[i] != nullptr;
  }

  {
    CallScope scope(through);
    if (complete) {
      frame.argCount = static_cast<int16_t>(count);
      dispatchGuarded(&frame);
    } else {
      // No command runs on texts that could not all be had; the script sees
      // the memory code in the reply and in the flag.
      setErrorFlag(kErrNoMemory);
    }
  }

  for (int32_t i = 0; i < count; ++i) freeTextHandle(frame.args[i]);
  if (!complete) {
    char code[12];
    numberText(kErrNoMemory, code);
    reply(values, record, code);
  } else {
    // Every call gives the script a string, also when no reply text was left.
    reply(values, record, frame.reply && frame.reply->text ? frame.reply->text : "");
  }
  freeTextHandle(frame.reply);
}

// The instance's value is released only while it holds a reference, so a
// getv, setv or forget after forget never reaches a released value.
void dropStoredValue(QbXtra* xtra, HostValues* values) {
  if (!xtra->holdsValue) return;
  xtra->holdsValue = 0;
  values->methods->releaseValue(values, &xtra->storedValue);
}

void runSelector(InterfaceObject* through, MoaCallRecord* record) {
  QbXtra* xtra = through->owner;
  HostValues* values = xtra->values();
  switch (record->selector) {
    case QBX_SELECTOR_NEW: {
      MoaValue zero{};
      if (values->methods->integerToValue(values, 0, &zero) == MOA_OK) {
        dropStoredValue(xtra, values);
        xtra->storedValue = zero;
        xtra->holdsValue = 1;
      }
      break;
    }
    case QBX_SELECTOR_FORGET:
      dropStoredValue(xtra, values);
      break;
    case QBX_SELECTOR_GETV:
      // After forget the result stays as the host set it (void).
      if (xtra->holdsValue) {
        record->result = xtra->storedValue;
        values->methods->addValueRef(values, &record->result);
      }
      break;
    case QBX_SELECTOR_SETV:
      if (record->argCount >= 2 && record->args) {
        // Referenced before the old one goes, so that setting the value the
        // instance already holds never drops it to no references.
        MoaValue value = record->args[1];
        values->methods->addValueRef(values, &value);
        dropStoredValue(xtra, values);
        xtra->storedValue = value;
        xtra->holdsValue = 1;
      }
      break;
    case QBX_SELECTOR_QUILLBOX:
      runCommand(through, record);
      break;
    default:
      break;
  }
}

}  // namespace

}  // namespace qbx

MoaError _QBXTRA_CALL(MoaDrxLingo* self, MoaCallRecord* record) {
  auto* through = reinterpret_cast<qbx::InterfaceObject*>(self);
  qbx::QbXtra* xtra = through->owner;
  HostScripting* scripting = xtra->scripting();
  // Without both host interfaces no method can do its work.
  if (!scripting || !xtra->values()) return MOA_E_NO_INTERFACE;

  // Cleared first: whatever is released below was handed out by this Call.
  xtra->callInterface = nullptr;
  MoaError result = scripting->methods->callInterface(scripting, &xtra->callInterface);
  if (result == MOA_OK) qbx::runSelector(through, record);

  if (MoaUnknown* held = xtra->callInterface) {
    xtra->callInterface = nullptr;
    held->methods->release(held);
  }
  return result;
}

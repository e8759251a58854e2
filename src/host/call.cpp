// The Call method of IMOADRXLINGO: the four instance methods that keep one
// script value in the instance, and the Quillbox handler, which runs one
// command with the texts of its arguments and answers with a string.
#include <new>

#include "command/command.h"
#include "command/errors.h"
#include "host/entry_points.h"
#include "host/xtra.h"

namespace qbx {

// The instance the Call in progress came through, for the host services the
// command uses; the Call puts the one before it back when it returns.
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

// The argument texts of one command, which the engine only reads. Most are
// short: they share one buffer in the Call's own frame, with their cells; a
// text too long for what is left gets a block of its own.
class ArgumentTexts {
 public:
  ArgumentTexts() = default;
  ~ArgumentTexts() {
    for (int i = 0; i < ownCount_; ++i) freeTextHandle(own_[i]);
  }
  ArgumentTexts(const ArgumentTexts&) = delete;
  ArgumentTexts& operator=(const ArgumentTexts&) = delete;

  // nullptr when the text cannot be had.
  TextHandle* text(HostValues* values, const MoaValue& value) {
    int32_t length = valueTextLength(values, value);
    if (length <= static_cast<int32_t>(sizeof buffer_ - used_) - 2 && cellCount_ < kMaxArguments) {
      TextHandle& cell = cells_[cellCount_++];
      cell.text = buffer_ + used_;
      cell.size = length + 2;
      used_ += static_cast<size_t>(length) + 2;
      copyValueText(values, value, cell.text, length);
      return &cell;
    }
    TextHandle* h = valueText(values, value, length);
    if (h) own_[ownCount_++] = h;
    return h;
  }

 private:
  char buffer_[1024];
  size_t used_ = 0;
  TextHandle cells_[kMaxArguments];
  int cellCount_ = 0;
  TextHandle* own_[kMaxArguments];
  int ownCount_ = 0;
};

// One Quillbox command. Arguments beyond what a frame holds are never read;
// a missing argument array counts as no argument.
void runCommand(InterfaceObject* through, MoaCallRecord* record) {
  HostValues* values = through->owner->values();
  int32_t count = record->args ? record->argCount : 0;
  if (count < 0) count = 0;
  if (count > kMaxArguments) count = kMaxArguments;

  // Only the arguments given are set: the command layer reads none past
  // argCount, and zeroing the whole frame cost more than the rest of a call
  // here.
  CommandFrame frame;
  frame.argCount = 0;
  frame.reply = nullptr;
  ArgumentTexts texts;
  bool complete = true;
  for (int32_t i = 0; i < count && complete; ++i) {
    frame.args[i] = texts.text(values, record->args[i]);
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

  if (!complete) {
    char code[12];
    numberText(kErrNoMemory, code);
    reply(values, record, code);
  } else {
    // Every call gives the script a string, also when no reply text was left.
    reply(values, record, frame.reply && frame.reply->text ? frame.reply->text : "");
  }
  freeReply(&frame);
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

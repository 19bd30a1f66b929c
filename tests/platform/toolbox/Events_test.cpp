// Event records and handler stacks, without any window.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "toolbox/Carbon.h"

namespace {

// Sends events straight to the application's target and checks which handlers ran, in what order
// and with what result; parameters, class registration and number text are tested on their own.
// Handlers get a pointer to a local record as user data and append to a log, so an order of calls
// becomes a list to compare. The application target outlives each test, so handlers have to be
// removed before the records they point to go away.
struct Probe {
  std::vector<std::string>* log;
  std::string name;
  OSStatus result;
  // When set, the handler passes the event on itself, before it returns its own result.
  bool callNext = false;
};

OSStatus ProbeHandler(EventHandlerCallRef call, EventRef event, void* userData) {
  auto* p = static_cast<Probe*>(userData);
  p->log->push_back(p->name);
  if (p->callNext) {
    // The remaining handlers run inside this call, so their entries land between this handler's
    // two.
    OSStatus next = CallNextEventHandler(call, event);
    p->log->push_back(p->name + " after next=" + std::to_string(next));
  }
  // The status from the handlers below is only logged; the probe's own result is what counts.
  return p->result;
}

const EventTypeSpec kProcess = {kEventClassCommand, kEventCommandProcess};

// The caller owns the event and must release it. A failure is reported with EXPECT, since ASSERT
// cannot be used in a function that returns a value.
EventRef NewCommandEvent() {
  EventRef e = nullptr;
  EXPECT_EQ(CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, 0, 0, &e), noErr);
  return e;
}

TEST(EventHandlers, RunNewestFirstAndPassOnlyNotHandled) {
  struct Case {
    const char* what;
    OSStatus oldResult, newResult;
    std::vector<std::string> expected;
    OSStatus expectedResult;
  };
  // Only eventNotHandledErr lets the event go on. In the third case paramErr stops it just as
  // noErr would, and becomes the result of the send.
  const Case cases[] = {
      {"newer passes on", noErr, eventNotHandledErr, {"new", "old"}, noErr},
      {"newer handles", noErr, noErr, {"new"}, noErr},
      {"newer fails otherwise", noErr, paramErr, {"new"}, paramErr},
      {"nobody handles",
       eventNotHandledErr,
       eventNotHandledErr,
       {"new", "old"},
       eventNotHandledErr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EventRef target_event = NewCommandEvent();
    std::vector<std::string> log;
    Probe oldProbe{&log, "old", c.oldResult};
    Probe newProbe{&log, "new", c.newResult};
    EventHandlerRef oldRef = nullptr, newRef = nullptr;
    EventTargetRef app = GetApplicationEventTarget();
    // Installed first, so it is asked last.
    ASSERT_EQ(InstallEventHandler(app, ProbeHandler, 1, &kProcess, &oldProbe, &oldRef), noErr);
    ASSERT_EQ(InstallEventHandler(app, ProbeHandler, 1, &kProcess, &newProbe, &newRef), noErr);
    EXPECT_EQ(SendEventToEventTarget(target_event, app), c.expectedResult);
    EXPECT_EQ(log, c.expected);
    // Both go before the next case; otherwise they would answer its event too, through pointers to
    // probes that no longer exist.
    RemoveEventHandler(newRef);
    RemoveEventHandler(oldRef);
    ReleaseEvent(target_event);
  }
}

TEST(EventHandlers, CallNextRunsTheRestOnce) {
  std::vector<std::string> log;
  Probe oldProbe{&log, "old", noErr};
  Probe newProbe{&log, "new", eventNotHandledErr, true};
  EventHandlerRef a = nullptr, b = nullptr;
  EventTargetRef app = GetApplicationEventTarget();
  InstallEventHandler(app, ProbeHandler, 1, &kProcess, &oldProbe, &a);
  InstallEventHandler(app, ProbeHandler, 1, &kProcess, &newProbe, &b);
  EventRef e = NewCommandEvent();
  // The newer one passes the event on itself and then says "not handled": the older one must
  // not run a second time.
  EXPECT_EQ(SendEventToEventTarget(e, app), eventNotHandledErr);
  // The 0 is the older probe's noErr, handed back through CallNextEventHandler.
  EXPECT_EQ(log, (std::vector<std::string>{"new", "old", "new after next=0"}));
  RemoveEventHandler(b);
  RemoveEventHandler(a);
  ReleaseEvent(e);
}

TEST(EventHandlers, OnlyTheirEventTypesAndNotAfterRemoval) {
  std::vector<std::string> log;
  Probe probe{&log, "p", noErr};
  EventHandlerRef ref = nullptr;
  EventTargetRef app = GetApplicationEventTarget();
  const EventTypeSpec draw = {kEventClassControl, kEventControlDraw};
  InstallEventHandler(app, ProbeHandler, 1, &draw, &probe, &ref);
  EventRef e = NewCommandEvent();
  // The class and kind both differ from the draw event the handler was installed for, so nobody
  // handles it.
  EXPECT_EQ(SendEventToEventTarget(e, app), eventNotHandledErr);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(RemoveEventHandler(ref), noErr);
  // A reference that has already been removed is refused with an error.
  EXPECT_EQ(RemoveEventHandler(ref), paramErr);
  ReleaseEvent(e);
}

// A handler that removes the one below it while the event is on its way.
struct Remover {
  EventHandlerRef victim;
  std::vector<std::string>* log;
};

OSStatus RemoverHandler(EventHandlerCallRef, EventRef, void* userData) {
  auto* r = static_cast<Remover*>(userData);
  r->log->push_back("remover");
  RemoveEventHandler(r->victim);
  // "Not handled" sends the event onward, so the victim would run if it were still in line.
  return eventNotHandledErr;
}

TEST(EventHandlers, RemovedDuringDispatchIsSkipped) {
  std::vector<std::string> log;
  Probe victim{&log, "victim", noErr};
  EventHandlerRef victimRef = nullptr, removerRef = nullptr;
  EventTargetRef app = GetApplicationEventTarget();
  // The victim goes in first so that the remover, being newer, runs before it. Its reference is
  // also needed to fill in the Remover.
  InstallEventHandler(app, ProbeHandler, 1, &kProcess, &victim, &victimRef);
  Remover remover{victimRef, &log};
  InstallEventHandler(app, RemoverHandler, 1, &kProcess, &remover, &removerRef);
  EventRef e = NewCommandEvent();
  // The victim would have answered noErr, so this result also shows that it was skipped.
  EXPECT_EQ(SendEventToEventTarget(e, app), eventNotHandledErr);
  EXPECT_EQ(log, (std::vector<std::string>{"remover"}));
  RemoveEventHandler(removerRef);
  ReleaseEvent(e);
}

TEST(EventParameters, TypedCopiesWithSizes) {
  EventRef e = NewCommandEvent();
  HICommand command{};
  command.commandID = FOUR_CHAR_CODE("Info");
  ASSERT_EQ(SetEventParameter(e, kEventParamDirectObject, typeHICommand, sizeof command, &command),
            noErr);

  HICommand back{};
  EventParamType type = 0;
  ByteCount size = 0;
  EXPECT_EQ(GetEventParameter(e, kEventParamDirectObject, typeHICommand, &type, sizeof back, &size,
                              &back),
            noErr);
  EXPECT_EQ(back.commandID, FOUR_CHAR_CODE("Info"));
  EXPECT_EQ(type, typeHICommand);
  EXPECT_EQ(size, sizeof command);

  // A buffer that holds the start of the record gets the start: the command ID is there.
  unsigned char head[8] = {};
  // The wild card takes the value whatever its type, and null is accepted for the type and size
  // that are not wanted.
  EXPECT_EQ(GetEventParameter(e, kEventParamDirectObject, typeWildCard, nullptr, sizeof head,
                              nullptr, head),
            noErr);
  UInt32 id = 0;
  // The command ID follows the 4-byte attributes, hence the offset; memcpy avoids reading through
  // a misaligned pointer.
  std::memcpy(&id, head + 4, 4);
  EXPECT_EQ(id, FOUR_CHAR_CODE("Info"));

  Point p{};
  // Two different errors: this parameter exists but is not a point, while the next one was never
  // set.
  EXPECT_EQ(
      GetEventParameter(e, kEventParamDirectObject, typeQDPoint, nullptr, sizeof p, nullptr, &p),
      errAECoercionFail);
  EXPECT_EQ(
      GetEventParameter(e, kEventParamMouseLocation, typeQDPoint, nullptr, sizeof p, nullptr, &p),
      eventParameterNotFoundErr);
  EXPECT_EQ(GetEventClass(e), kEventClassCommand);
  EXPECT_EQ(GetEventKind(e), kEventCommandProcess);
  ReleaseEvent(e);
}

// Registration takes a handler, but no control of the class is made here, so it has nothing to do.
OSStatus Nothing(EventHandlerCallRef, EventRef, void*) { return eventNotHandledErr; }

TEST(ToolboxObjectClasses, IdentifierRegisteredOnceAtATime) {
  const EventTypeSpec draw = {kEventClassControl, kEventControlDraw};
  ToolboxObjectClassRef first = nullptr, second = nullptr;
  CFStringRef id = CFSTR("com.brellik.quillane.toolboxtest.once");
  ASSERT_EQ(RegisterToolboxObjectClass(id, nullptr, 1, &draw, Nothing, nullptr, &first), noErr);
  EXPECT_EQ(RegisterToolboxObjectClass(id, nullptr, 1, &draw, Nothing, nullptr, &second),
            hiObjectClassExistsErr);
  // A refused registration must leave the reference nil, so it cannot be mistaken for one to
  // unregister.
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(UnregisterToolboxObjectClass(first), noErr);
  // Once unregistered, the same identifier is free again.
  ASSERT_EQ(RegisterToolboxObjectClass(id, nullptr, 1, &draw, Nothing, nullptr, &second), noErr);
  EXPECT_EQ(UnregisterToolboxObjectClass(second), noErr);
}

TEST(TextUtils, NumToStringDigits) {
  // The smallest value is the hard one, as its negation does not fit into 32 bits. It is written
  // as a subtraction because 2147483648 is no int literal.
  const std::pair<SInt32, const char*> cases[] = {
      {0, "0"}, {-5, "-5"}, {2147483647, "2147483647"}, {-2147483647 - 1, "-2147483648"}};
  for (const auto& [n, text] : cases) {
    Str255 s;
    NumToString(n, s);
    // A Pascal string keeps its length in byte 0 and has no closing zero: "-5" is stored as 2,
    // '-', '5'.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s + 1), s[0]), text);
  }
}

}  // namespace

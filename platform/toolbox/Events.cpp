// Event records, targets, handler stacks and custom control classes.
#include <QElapsedTimer>
#include <QHash>

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "toolbox/CarbonEvents.h"
#include "toolbox/ToolboxPrivate.h"

namespace tb = tessivane::platform::toolbox;

namespace {

// Both values must match exactly; an empty list matches nothing, so a handler registered with no
// types gets no events.
bool listWants(const std::vector<EventTypeSpec>& types, EventClass c, EventKind k) {
  return std::any_of(types.begin(), types.end(),
                     [&](const EventTypeSpec& t) { return t.eventClass == c && t.eventKind == k; });
}

// One dispatch in progress: the handlers that want the event, in calling order.
struct Link {
  EventHandlerUPP proc;
  void* userData;
  std::shared_ptr<OpaqueEventHandlerRef> keep;  // installed handlers stay alive while called
  // Set for class handlers, where keep stays null, so the class object outlives an unregistration
  // made during the dispatch.
  std::shared_ptr<OpaqueToolboxObjectClassRef> keepClass;
};

}  // namespace

// A call in progress: where CallNextEventHandler goes on from.
struct OpaqueEventHandlerCallRef {
  // Points to the vector in dispatchEvent's frame, so a call reference is valid only while its
  // handler is running.
  const std::vector<Link>* chain = nullptr;
  std::size_t index = 0;
  bool restDone = false;  // the handler passed the event on itself
};

namespace {

// Calls the handlers in order from the given index and stops at the first result other than
// eventNotHandledErr. Running off the end also gives eventNotHandledErr, which tells the sender
// that nobody took the event.
OSStatus runChain(const std::vector<Link>& chain, std::size_t from, EventRef event,
                  bool* restDone) {
  for (std::size_t i = from; i < chain.size(); ++i) {
    // Removing a handler or destroying its target nulls the target field, which serves as the
    // removal mark here. Class links have no keep and are not subject to this check.
    if (chain[i].keep && !chain[i].keep->target) continue;  // removed meanwhile
    OpaqueEventHandlerCallRef call;
    call.chain = &chain;
    call.index = i;
    OSStatus result = chain[i].proc(&call, event, chain[i].userData);
    // CallNextEventHandler has already run the links after this one. Going on with the loop would
    // call them a second time, so the handler's own result is final, even when it is
    // eventNotHandledErr.
    if (call.restDone) {
      if (restDone) *restDone = true;
      return result;
    }
    if (result != eventNotHandledErr) return result;
  }
  return eventNotHandledErr;
}

OpaqueEventTargetRef gApplicationTarget;

// Installed handlers, so that a stale reference is refused rather than followed.
std::unordered_set<const OpaqueEventHandlerRef*>& liveHandlers() {
  static std::unordered_set<const OpaqueEventHandlerRef*> set;
  return set;
}

using ClassRegistry = QHash<QString, std::shared_ptr<OpaqueToolboxObjectClassRef>>;
ClassRegistry& classRegistry() {
  static ClassRegistry registry;
  return registry;
}

}  // namespace

bool OpaqueEventHandlerRef::wants(EventClass c, EventKind k) const {
  return listWants(types, c, k);
}

bool OpaqueToolboxObjectClassRef::wants(EventClass c, EventKind k) const {
  return listWants(types, c, k);
}

// Handlers may outlive the target through a dispatch that still holds them, so each is marked as
// removed and its reference stops being accepted by RemoveEventHandler.
OpaqueEventTargetRef::~OpaqueEventTargetRef() {
  for (auto& h : handlers) {
    h->target = nullptr;
    liveHandlers().erase(h.get());
  }
}

namespace tessivane::platform::toolbox {

OpaqueEventTargetRef* applicationTarget() { return &gApplicationTarget; }

// Collects the whole chain before calling anything, so handlers may install or remove others
// freely: new ones wait for the next dispatch, removed ones are skipped. For each target the
// installed handlers come first, then its class handler, then the same for its parent. With A
// installed before B on a control, the order is B, A, the control's class, then the parent's
// handlers.
OSStatus dispatchEvent(EventRef event, OpaqueEventTargetRef* target) {
  if (!event || !target) return paramErr;
  std::vector<Link> chain;
  for (OpaqueEventTargetRef* t = target; t; t = t->parent) {
    for (const auto& h : t->handlers) {
      if (h->proc && h->wants(event->eventClass, event->eventKind))
        chain.push_back({h->proc, h->userData, h, nullptr});
    }
    if (t->objectClass && t->objectClass->proc &&
        t->objectClass->wants(event->eventClass, event->eventKind))
      chain.push_back({t->objectClass->proc, t->objectClass->userData, nullptr, t->objectClass});
  }
  // Keeps the event alive until the chain ends, even if a handler releases the sender's reference.
  RetainEvent(event);
  OSStatus result = runChain(chain, 0, event, nullptr);
  ReleaseEvent(event);
  return result;
}

std::shared_ptr<OpaqueToolboxObjectClassRef> findObjectClass(const QString& identifier) {
  // Gives a null pointer for an identifier that is not registered.
  return classRegistry().value(identifier);
}

}  // namespace tessivane::platform::toolbox

EventHandlerUPP NewEventHandlerUPP(EventHandlerProcPtr userRoutine) { return userRoutine; }

void DisposeEventHandlerUPP(EventHandlerUPP) {}

EventTargetRef GetApplicationEventTarget() { return &gApplicationTarget; }

OSStatus InstallEventHandler(EventTargetRef inTarget, EventHandlerUPP inHandler,
                             ItemCount inNumTypes, const EventTypeSpec* inList, void* inUserData,
                             EventHandlerRef* outRef) {
  if (outRef) *outRef = nullptr;
  if (!inTarget || !inHandler || (inNumTypes && !inList)) return paramErr;
  auto h = std::make_shared<OpaqueEventHandlerRef>();
  h->proc = inHandler;
  h->userData = inUserData;
  h->types.assign(inList, inList + inNumTypes);
  h->target = inTarget;
  // Inserting at the front makes the newest handler run first, so it can override or wrap the
  // earlier ones.
  inTarget->handlers.insert(inTarget->handlers.begin(), h);
  liveHandlers().insert(h.get());
  // The target's list owns the handler; the caller gets a plain pointer that needs no release.
  if (outRef) *outRef = h.get();
  return noErr;
}

OSStatus RemoveEventHandler(EventHandlerRef inHandlerRef) {
  // The set is searched by address before the reference is followed, so one whose handler is
  // already gone gives paramErr without being read.
  if (!liveHandlers().count(inHandlerRef) || !inHandlerRef->target) return paramErr;
  auto& list = inHandlerRef->target->handlers;
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const auto& h) { return h.get() == inHandlerRef; });
  if (it == list.end()) return paramErr;
  (*it)->target = nullptr;
  liveHandlers().erase(inHandlerRef);
  list.erase(it);  // a dispatch in progress holds its own reference
  return noErr;
}

// Lets a handler run the rest of the chain first and then act on the result. The links were chosen
// for the event originally dispatched; passing a different event here does not select them anew.
OSStatus CallNextEventHandler(EventHandlerCallRef inCallRef, EventRef inEvent) {
  if (!inCallRef || !inCallRef->chain) return paramErr;
  inCallRef->restDone = true;
  return runChain(*inCallRef->chain, inCallRef->index + 1, inEvent, nullptr);
}

OSStatus CreateEvent(CFAllocatorRef, EventClass inClassID, EventKind inKind, EventTime inWhen,
                     EventAttributes, EventRef* outEvent) {
  if (!outEvent) return paramErr;
  auto* e = new OpaqueEventRef;
  e->eventClass = inClassID;
  e->eventKind = inKind;
  // A time of 0 stands for now.
  e->when = inWhen ? inWhen : GetCurrentEventTime();
  *outEvent = e;
  return noErr;
}

EventRef RetainEvent(EventRef inEvent) {
  if (inEvent) ++inEvent->refCount;
  return inEvent;
}

void ReleaseEvent(EventRef inEvent) {
  // The release that brings the count to 0 deletes the event together with its parameters.
  if (inEvent && --inEvent->refCount == 0) delete inEvent;
}

EventClass GetEventClass(EventRef inEvent) { return inEvent ? inEvent->eventClass : 0; }
EventKind GetEventKind(EventRef inEvent) { return inEvent ? inEvent->eventKind : 0; }

EventTime GetCurrentEventTime() {
  // The clock starts on the first call, so times are seconds since then, not a time of day;
  // 1,500,000,000 ns gives 1.5.
  static QElapsedTimer clock = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return double(clock.nsecsElapsed()) / 1e9;
}

OSStatus GetEventParameter(EventRef inEvent, EventParamName inName, EventParamType inDesiredType,
                           EventParamType* outActualType, ByteCount inBufferSize,
                           ByteCount* outActualSize, void* outData) {
  if (!inEvent) return paramErr;
  auto it = inEvent->params.find(inName);
  if (it == inEvent->params.end()) return eventParameterNotFoundErr;
  const auto& p = it->second;
  // Types are compared, never converted; typeWildCard accepts whatever is stored, and
  // outActualType then tells which it was.
  if (inDesiredType != typeWildCard && inDesiredType != p.type) return errAECoercionFail;
  if (outActualType) *outActualType = p.type;
  // Reports the full stored size, not the number of bytes copied. A 4-byte parameter read into a
  // 2-byte buffer copies 2, reports 4 and still returns noErr. Passing nil for outData asks for
  // the size alone.
  if (outActualSize) *outActualSize = ByteCount(p.data.size());
  if (outData) {
    std::size_t n = std::min<std::size_t>(inBufferSize, std::size_t(p.data.size()));
    if (n) std::memcpy(outData, p.data.constData(), n);
  }
  return noErr;
}

OSStatus SetEventParameter(EventRef inEvent, EventParamName inName, EventParamType inType,
                           ByteCount inSize, const void* inDataPtr) {
  if (!inEvent || (inSize && !inDataPtr)) return paramErr;
  // Copies the bytes, so the caller's buffer may go away afterwards. An existing parameter of that
  // name is replaced, type included.
  inEvent->params[inName] = {inType,
                             QByteArray(static_cast<const char*>(inDataPtr), qsizetype(inSize))};
  return noErr;
}

OSStatus SendEventToEventTarget(EventRef inEvent, EventTargetRef inTarget) {
  return tb::dispatchEvent(inEvent, inTarget);
}

OSStatus RegisterToolboxObjectClass(CFStringRef inClassID, ToolboxObjectClassRef,
                                    ItemCount inNumEvents, const EventTypeSpec* inEventList,
                                    EventHandlerUPP inEventHandler, void* inEventHandlerData,
                                    ToolboxObjectClassRef* outClassRef) {
  if (outClassRef) *outClassRef = nullptr;
  QString id = tb::toQString(inClassID);
  if (id.isEmpty() || (inNumEvents && !inEventList)) return paramErr;
  auto& registry = classRegistry();
  // An identifier can be registered again only after its class is unregistered.
  if (registry.contains(id)) return hiObjectClassExistsErr;
  auto cls = std::make_shared<OpaqueToolboxObjectClassRef>();
  cls->identifier = id;
  cls->types.assign(inEventList, inEventList + inNumEvents);
  cls->proc = inEventHandler;
  cls->userData = inEventHandlerData;
  registry.insert(id, cls);
  // The registry holds the owning reference; the caller receives a plain pointer.
  if (outClassRef) *outClassRef = cls.get();
  return noErr;
}

OSStatus UnregisterToolboxObjectClass(ToolboxObjectClassRef inClassRef) {
  if (!inClassRef) return paramErr;
  auto& registry = classRegistry();
  // Searches by address without following the reference, so a class that is no longer registered
  // ends in paramErr.
  for (auto it = registry.begin(); it != registry.end(); ++it) {
    if (it.value().get() == inClassRef) {
      // Must come before the erase, which may drop the last reference and free the class.
      it.value()->registered = false;
      registry.erase(it);  // controls of the class keep their own reference
      return noErr;
    }
  }
  return paramErr;
}

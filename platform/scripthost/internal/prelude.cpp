/*
 * Holds, as one string, the JavaScript that stands between scripts and the host for module events,
 * links and root components. Evaluating it yields a function; calling that with the host object
 * defines three fixed globals and returns the frozen entry points. Both sides meet in the
 * closure's maps and sets: registerModule must record a module object before a script can wrap it
 * in ModuleEvents, subscribe files listeners under module and event name, and dispatchEvent looks
 * them up there. A listener's exception goes to host.reportError, and the remaining listeners are
 * skipped once host.running() is false.
 */
#include "platform/scripthost/internal/prelude.h"

namespace quillmoor::scripthost::internal {

// Each subscription wraps its listener in a fresh object, so one function subscribed twice is
// called twice and removed separately; the active flag makes a second remove() do nothing, which
// keeps stopListening(1) paired with one startListening. dispatch walks a copy but rechecks the
// live Set: with A, B, C, if A removes B and adds D, only A and C run. While handingOver is true,
// openLink queues even though listeners exist: links 1 and 2 held, then 3 opened before the
// microtask, arrive as 1, 2, 3. Registering a root name again replaces its component.
const std::string_view kPreludeSource = R"js((function (host) {
  'use strict';

  const moduleInfo = new WeakMap();  // module object -> { name, events }
  const eventListeners = new Map();  // module name -> Map(event name -> Set of { listener })

  function deliver(listener, argument) {
    try {
      listener(argument);
    } catch (error) {
      host.reportError(error);  // ends the run
    }
  }

  // Calls each entry of `entries` as it stands now, in subscription order, unless it was removed
  // since (an earlier listener of the same dispatch may remove a later one); stops once the run has
  // ended.
  function dispatch(entries, argument) {
    for (const entry of [...entries]) {
      if (!host.running()) return;
      if (entries.has(entry)) deliver(entry.listener, argument);
    }
  }

  function subscription(onRemove) {
    let active = true;
    return Object.freeze({
      remove() {
        if (!active) return;
        active = false;
        onRemove();
      },
    });
  }

  // What each ModuleEvents was made for. (Not private fields: the engine leaks their names'
  // symbols when a context goes away.)
  const subscribers = new WeakMap();

  class ModuleEvents {
    constructor(module) {
      const info = moduleInfo.get(module);
      if (info === undefined) {
        throw new TypeError('ModuleEvents: the argument is not a native module');
      }
      if (info.events.length === 0) {
        throw new TypeError(`ModuleEvents: ${info.name} declares no events`);
      }
      subscribers.set(this, { module, info });
    }

    get eventNames() {
      return subscribers.get(this).info.events;
    }

    subscribe(eventName, listener) {
      const { module, info } = subscribers.get(this);
      if (!info.events.includes(eventName)) {
        throw new TypeError(`ModuleEvents.subscribe: ${info.name} declares no event "${String(eventName)}"`);
      }
      if (typeof listener !== 'function') {
        throw new TypeError('ModuleEvents.subscribe: the listener must be a function');
      }
      let byEvent = eventListeners.get(info.name);
      if (byEvent === undefined) {
        byEvent = new Map();
        eventListeners.set(info.name, byEvent);
      }
      let entries = byEvent.get(eventName);
      if (entries === undefined) {
        entries = new Set();
        byEvent.set(eventName, entries);
      }
      const entry = { listener };
      entries.add(entry);
      module.startListening(eventName);
      return subscription(() => {
        entries.delete(entry);
        module.stopListening(1);
      });
    }
  }

  // Links opened while nobody listens are held, in order, until a listener is subscribed; a
  // microtask after that subscription hands them to the listeners subscribed then. Listeners
  // removed before it runs get none, and with none left the links wait for the next subscription.
  const heldLinks = [];
  const linkListeners = new Set();
  let handingOver = false;

  function handOverHeldLinks() {
    handingOver = false;
    while (heldLinks.length > 0 && linkListeners.size > 0 && host.running()) {
      dispatch(linkListeners, heldLinks.shift());
    }
  }

  const links = Object.freeze({
    subscribe(listener) {
      if (typeof listener !== 'function') {
        throw new TypeError('links.subscribe: the listener must be a function');
      }
      const entry = { listener };
      linkListeners.add(entry);
      if (heldLinks.length > 0 && !handingOver) {
        handingOver = true;
        Promise.resolve().then(handOverHeldLinks);
      }
      return subscription(() => linkListeners.delete(entry));
    },
  });

  const roots = new Map();
  const rootComponents = Object.freeze({
    register(name, component) {
      if (typeof name !== 'string' || name === '') {
        throw new TypeError('rootComponents.register: the name must be a non-empty string');
      }
      if (typeof component !== 'function') {
        throw new TypeError('rootComponents.register: the component must be a function');
      }
      roots.set(name, component);
    },
  });

  const constant = (value) => ({ value, writable: false, enumerable: false, configurable: false });
  Object.defineProperties(globalThis, {
    ModuleEvents: constant(ModuleEvents),
    links: constant(links),
    rootComponents: constant(rootComponents),
  });

  return Object.freeze({
    registerModule(name, module, events) {
      moduleInfo.set(module, Object.freeze({ name, events: Object.freeze([...events]) }));
    },
    dispatchEvent(moduleName, eventName, body) {
      const entries = eventListeners.get(moduleName)?.get(eventName);
      if (entries !== undefined) dispatch(entries, body);
    },
    openLink(url) {
      // Behind links still waiting to be handed over, so that links keep their order.
      if (linkListeners.size === 0 || handingOver) {
        heldLinks.push(url);
        return;
      }
      dispatch(linkListeners, url);
    },
    mountRoot(name, initialProperties) {
      const component = roots.get(name);
      if (component === undefined) return false;
      component(initialProperties);
      return true;
    },
  });
}))js";

}  // namespace quillmoor::scripthost::internal

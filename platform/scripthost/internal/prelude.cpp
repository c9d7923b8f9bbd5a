#include "platform/scripthost/internal/prelude.h"

namespace quillmoor::scripthost::internal {

const std::string_view kPreludeSource = R"js((function (host) {
  'use strict';

  const moduleInfo = new WeakMap();  // module object -> { name, events }
  const eventListeners = new Map();  // module name -> Map(event name -> Set of { listener })

  function deliver(listener, argument) {
    try {
      listener(argument);
    } catch (error) {
      host.reportError(error);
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

  const heldLinks = [];
  const linkListeners = new Set();

  function deliverLink(url) {
    for (const { listener } of [...linkListeners]) deliver(listener, url);
  }

  const links = Object.freeze({
    subscribe(listener) {
      if (typeof listener !== 'function') {
        throw new TypeError('links.subscribe: the listener must be a function');
      }
      const entry = { listener };
      linkListeners.add(entry);
      if (heldLinks.length > 0) {
        const held = heldLinks.splice(0);
        Promise.resolve().then(() => held.forEach((url) => deliver(listener, url)));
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
      if (entries === undefined) return;
      for (const { listener } of [...entries]) deliver(listener, body);
    },
    openLink(url) {
      if (linkListeners.size === 0) {
        heldLinks.push(url);
        return;
      }
      deliverLink(url);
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

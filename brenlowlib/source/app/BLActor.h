#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <mutex>

#include "BLMessage.h"
#include "BLPath.h"
#include "BLQueue.h"
#include "BLTimer.h"
#include "BLTree.h"

namespace bl
{
// An object that receives messages through its own queue and handles them
// later, on the thread that ticks the timer service, from its own timer.
//
// Threads: one thread sends (enqueueMessage is the queue's producer side);
// the draining thread is the one that ticks the timer service. onMessage runs
// with no lock held, so it may start, stop, make or destroy timers and send
// messages, to this actor too (they wait for the next drain).
//
// A derived class whose timer may be ticked on another thread calls stop() in
// its own destructor, so that no drain reaches a half-destroyed object.
class Actor
{
 public:
  static constexpr std::size_t kDefaultQueueSize = 256;

  // The queue holds one message less than its size.
  explicit Actor(std::size_t queueSize = kDefaultQueueSize);
  virtual ~Actor();
  Actor(const Actor&) = delete;
  Actor& operator=(const Actor&) = delete;

  // Called when a message arrives while the queue is full; the message is
  // then dropped. Runs on the sending thread.
  virtual void onFullQueue() {}

  virtual void onMessage(Message message) = 0;

  // Drains the queue every intervalMs from now on.
  void start(std::int64_t intervalMs);

  // No onMessage runs after stop returns, not even for messages waiting in
  // the queue: a drain in progress ends after the message it is handling,
  // and stop waits for it. Messages sent meanwhile wait in the queue.
  void stop();

  void enqueueMessage(const Message& message);

  // Handles the messages waiting when it begins, oldest first; messages sent
  // meanwhile wait for the next drain, so one drain always ends.
  void handleMessagesInQueue();

  // The path under which the actor is registered; empty when it is not.
  const Path& getName() const { return name_; }

 private:
  friend class ActorRegistry;

  Queue<Message> queue_;
  Timer timer_;
  Path name_;  // written by the registry, on the registering thread
  std::atomic<bool> stopped_{false};
};

// The process-wide index of actors by path, reached through
// SharedResourcePointer<ActorRegistry>. Every operation takes the registry's
// lock. A registered actor removes itself when it is destroyed.
class ActorRegistry
{
 public:
  // The actor at the path, or null. Makes no node.
  Actor* getActor(const Path& path) const;

  // Stores the actor at the path and sets its name to the path. An empty path
  // or a null actor registers nothing.
  void doRegister(const Path& path, Actor* actor);

  // Clears every entry that holds the actor and empties its name.
  void doRemove(Actor* actor);

  // The path of the first entry, depth first, that holds the actor; empty
  // when none does.
  Path getActorNameFromPointer(const Actor* actor) const;

  // For debugging: one line per registered actor, indented one space per
  // level below the first, then "(max depth: N)". dump() writes to stdout.
  void dump(std::ostream& out) const;
  void dump() const;

 private:
  mutable std::mutex mutex_;
  Tree<Actor*> actors_;
};

// Queues the message for the actor registered at the path; without one the
// message is dropped silently. Uses the registry only while it runs: with no
// other handle, none is left behind. Call it on the thread that sends to
// that actor and destroys it.
void sendMessageToActor(const Path& path, const Message& message);
}  // namespace bl

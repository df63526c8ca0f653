/*
 * Carries messages from a sender to an actor found by path: the sender pushes into the actor's
 * queue, and the timer set by start drains it into onMessage. The registry's mutex guards the path
 * tree and covers only the lookup, not the delivery that follows.
 */
#include "BLActor.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

namespace bl
{
Actor::Actor(std::size_t queueSize) : queue_(queueSize) {}

Actor::~Actor()
{
  stop();
  // An actor without a name skips the registry, so destroying it does not create one.
  if (!name_.empty())
  {
    SharedResourcePointer<ActorRegistry> registry;
    registry->doRemove(this);
  }
}

void Actor::start(std::int64_t intervalMs)
{
  // Cleared before the timer starts, or the first drain could return at once.
  stopped_.store(false, std::memory_order_relaxed);
  timer_.start([this] { handleMessagesInQueue(); }, intervalMs);
}

void Actor::stop()
{
  stopped_.store(true, std::memory_order_relaxed);
  timer_.stop();
}

void Actor::enqueueMessage(const Message& message)
{
  if (!queue_.push(message)) onFullQueue();
}

void Actor::handleMessagesInQueue()
{
  const std::size_t n = queue_.elementsAvailable();
  for (std::size_t i = 0; i < n; ++i)
  {
    // Checked before the pop, so messages left by a stop stay queued for the next start.
    if (stopped_.load(std::memory_order_relaxed)) return;
    onMessage(queue_.pop());
  }
}

Actor* ActorRegistry::getActor(const Path& path) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  const Tree<Actor*>* node = actors_.getNode(path);
  return node ? node->getValue() : nullptr;
}

void ActorRegistry::doRegister(const Path& path, Actor* actor)
{
  if (path.empty() || !actor) return;
  std::lock_guard<std::mutex> lock(mutex_);
  actors_.add(path, actor);
  // Registering again under a second path replaces the name but keeps the first entry, which is
  // why doRemove searches the whole tree.
  actor->name_ = path;
}

void ActorRegistry::doRemove(Actor* actor)
{
  if (!actor) return;
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Path> holding;
  for (auto it = actors_.begin(); it != actors_.end(); ++it)
    if (*it == actor) holding.push_back(it.getCurrentPath());
  // The nodes stay in the tree with a null value, which getActor returns as no actor.
  for (const Path& path : holding) actors_.getNode(path)->getValue() = nullptr;
  actor->name_ = Path();
}

Path ActorRegistry::getActorNameFromPointer(const Actor* actor) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = actors_.begin(); it != actors_.end(); ++it)
    if (*it == actor) return it.getCurrentPath();
  return Path();
}

void ActorRegistry::dump(std::ostream& out) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t maxDepth = 0;
  for (auto it = actors_.begin(); it != actors_.end(); ++it)
  {
    const Path path = it.getCurrentPath();
    const std::size_t depth = path.getSize();
    maxDepth = std::max(maxDepth, depth);
    // A path of depth 3 is indented two spaces; doRegister refuses empty paths, so the subtraction
    // does not wrap.
    out << std::string(depth - 1, ' ') << path << " [" << static_cast<const void*>(*it) << "] \n";
  }
  out << "(max depth: " << maxDepth << ")\n";
}

void ActorRegistry::dump() const
{
  dump(std::cout);
}

void sendMessageToActor(const Path& path, const Message& message)
{
  SharedResourcePointer<ActorRegistry> registry;
  if (Actor* actor = registry->getActor(path)) actor->enqueueMessage(message);
}
}  // namespace bl

#include "relay/library_callback.h"

#include "platform/platform.h"
#include "queue/event_queue.h"
#include "relay/channel_slot.h"

namespace broadcast {
namespace {

constexpr char kNullEffectLine[] = "Effect data was not what we were expecting\n";

}  // namespace

void BROADCAST_CALL BroadcastEventCallback(uint32_t event_type, uintptr_t parameter) noexcept {
  ChannelSlot& slot = TheChannelSlot();
  EventQueue* queue = slot.ActiveQueue();
  if (queue == nullptr) return;  // nothing registered: dropped without a trace
  RecordKind kind = RecordKind::kStatus;
  uint32_t words[5] = {static_cast<uint32_t>(parameter), 0, 0, 0, 0};
  if (event_type == BROADCAST_EVENT_EFFECT) {
    if (parameter == 0) {
      platform::kSystemOps.write_stdout(kNullEffectLine, sizeof(kNullEffectLine) - 1);
      return;
    }
    // Copied now: the library may reuse the record once this returns.
    const auto* record = reinterpret_cast<const BroadcastEffectRecord*>(parameter);
    kind = RecordKind::kEffect;
    for (int i = 0; i < 5; ++i) words[i] = record->colour[i];
  }
  // An event costs one push: a copy, a publication and, while several
  // threads report, a stamp.
  EventQueue::PushResult result = EventQueue::PushFromThisThread(queue, kind, words);
  if (result == EventQueue::PushResult::kNotAttached) {
    // Once per thread and channel: the thread is attached to the stored
    // channel's queue, which may be newer than the one read above. The
    // thread's attachment keeps it alive.
    Producer* producer = slot.AttachProducer();
    if (producer == nullptr) return;
    queue = EventQueue::QueueOf(producer);
    result = EventQueue::Push(producer, kind, words);
  }
  switch (result) {
    case EventQueue::PushResult::kQueuedWake:
      queue->owner()->WakeConsumer();
      break;
    case EventQueue::PushResult::kDroppedWake:
      // Counted; the consumer, idle, is woken once to warn of it.
      queue->owner()->WakeConsumer();
      break;
    case EventQueue::PushResult::kClosed:
      // The environment is gone: stop writing to it, let its records go.
      EventQueue::DetachThisThread();
      break;
    case EventQueue::PushResult::kQueued:
    case EventQueue::PushResult::kDropped:  // counted by the queue
    case EventQueue::PushResult::kNotAttached:
      break;
  }
}

}  // namespace broadcast

#pragma once
// The systemd journal as a power-event source. Its records map onto the
// vocabulary of import/powerlog.h:
//   - the first record of a boot (a new boot id) is a start ("kernel" 1);
//   - logind's shutdown record is an orderly power-off or halt
//     ("systemd-logind" 2) or reboot (3);
//   - systemd-sleep's "Entering sleep state" is a sleep ("systemd-sleep" 4) and
//     its "System returned from sleep state" a resume (5) that carries the
//     sleep's start and end as SleepTime and WakeTime, as a Windows resume
//     event does;
//   - in a boot without systemd-sleep records, the kernel's "PM: suspend
//     entry" and "PM: suspend exit" (or hibernation entry and exit) stand in
//     for them ("kernel" 6 and 7).
// Records are recognised by their MESSAGE_ID first and by their text second.
// A boot without a shutdown record (a crash) has no end mark: the
// reconstruction estimates its end from the boot's last record
// (lastEventBetween).
#include <memory>
#include <mutex>
#include <string>

#include "import/powerlog.h"

namespace tallox::platform {
class Journal;
}

namespace tallox {

class JournalSource final : public PowerEventSource {
 public:
  // dir empty: the local system journal; else the journal files of dir.
  explicit JournalSource(std::string dir);
  ~JournalSource() override;

  // Errors: "Systémový žurnál nejde přečíst: %v" when the journal cannot be
  // opened or walked; "Ve složce %s nejsou žádné čitelné záznamy žurnálu"
  // when the folder of dir yields no record at all, "V systémovém žurnálu
  // nejsou žádné čitelné záznamy (…)" when the system journal does not.
  PowerEvents readPowerEvents(EvtTime since) override;
  int64_t lastEventBetween(int64_t a, int64_t b) override;
  EvtTime oldestEvent() override;
  LogWords words() const override;

 private:
  // The journal as opened by the last readPowerEvents (or now); nullptr when
  // it cannot be opened. Needs mu_.
  platform::Journal* journalLocked(bool fresh, Error* err);

  std::string dir_;
  std::mutex mu_;  // sd-journal handles are not for two threads at once
  std::unique_ptr<platform::Journal> journal_;
};

}  // namespace tallox

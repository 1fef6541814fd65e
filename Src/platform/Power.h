#pragma once
// Switching the machine off, to sleep or hibernation, and keeping it awake, as
// systemd-logind offers them. The calls go through a replaceable backend so that
// tests never switch anything off.

#include <memory>
#include <string>

namespace rvn {

enum class TPowerAction { PowerOff, Hibernate, Suspend };

class TPowerBackend {
  public:
    virtual ~TPowerBackend() = default;
    // Whether the system allows the action for this user now.
    virtual bool CanDo(TPowerAction action) = 0;
    virtual bool Do(TPowerAction action) = 0;
    // Takes the lock against sleep and idle; a second call while it is held does nothing.
    virtual bool Inhibit() = 0;
    virtual void ReleaseInhibit() = 0;
};

// logind reached through its command-line tools (busctl, systemd-inhibit), so
// that no D-Bus library is needed. Without logind every call is a logged no-op.
class TLogindBackend : public TPowerBackend {
  public:
    // toolDir: the folder of the tools; empty looks them up in PATH.
    explicit TLogindBackend(std::string toolDir = {});
    ~TLogindBackend() override;

    bool CanDo(TPowerAction action) override;
    bool Do(TPowerAction action) override;
    bool Inhibit() override;
    void ReleaseInhibit() override;

  private:
    std::string Tool(const char* name) const;

    std::string toolDir_;
    int inhibitorPipe_ = -1; // our end of the inhibitor's standard input
    int inhibitorPid_ = -1;
};

// The backend in use; a TLogindBackend until replaced. Main thread only.
TPowerBackend& PowerBackend();
// Puts backend in place and returns the one it replaces.
std::unique_ptr<TPowerBackend> SetPowerBackend(std::unique_ptr<TPowerBackend> backend);

} // namespace rvn

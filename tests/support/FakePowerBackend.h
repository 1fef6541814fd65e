#pragma once
// A power backend that records what it is asked to do, put in place for the
// life of the object so that a test never switches anything off for real.

#include "platform/Power.h"

#include <vector>

namespace rvn::test {

class TFakePowerBackend : public TPowerBackend {
  public:
    bool CanHibernate = true;
    bool CanSuspend = true;
    std::vector<TPowerAction> Actions; // every Do, in order
    int Inhibits = 0;                  // inhibitors taken
    int Releases = 0;
    bool Held = false;

    bool CanDo(TPowerAction action) override {
        return action == TPowerAction::Hibernate ? CanHibernate
               : action == TPowerAction::Suspend ? CanSuspend
                                                 : true;
    }
    bool Do(TPowerAction action) override {
        Actions.push_back(action);
        return true;
    }
    bool Inhibit() override {
        if (!Held) ++Inhibits;
        Held = true;
        return true;
    }
    void ReleaseInhibit() override {
        if (Held) ++Releases;
        Held = false;
    }
};

// Installs a TFakePowerBackend and puts the previous backend back when it ends.
class TFakePowerScope {
  public:
    TFakePowerScope() {
        auto fake = std::make_unique<TFakePowerBackend>();
        fake_ = fake.get();
        previous_ = SetPowerBackend(std::move(fake));
    }
    ~TFakePowerScope() { SetPowerBackend(std::move(previous_)); }
    TFakePowerScope(const TFakePowerScope&) = delete;
    TFakePowerScope& operator=(const TFakePowerScope&) = delete;
    TFakePowerBackend& operator*() const { return *fake_; }
    TFakePowerBackend* operator->() const { return fake_; }

  private:
    TFakePowerBackend* fake_;
    std::unique_ptr<TPowerBackend> previous_;
};

} // namespace rvn::test

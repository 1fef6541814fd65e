#pragma once
// Keeps the machine from sleeping while a conversion runs. The request belongs
// to the main thread, which makes it.

namespace rvn {

class TSystemCritical {
  public:
    TSystemCritical() = default;
    virtual ~TSystemCritical();
    TSystemCritical(const TSystemCritical&) = delete;
    TSystemCritical& operator=(const TSystemCritical&) = delete;

    bool IsCritical() const { return isCritical_; }
    // Applies the value only when it changes, so the system sees one request per transition.
    void SetIsCritical(bool value);
    // Takes or withdraws the request for the current value.
    virtual void UpdateExecutionState();

  private:
    bool isCritical_ = false;
};

// The program's one instance; its request is withdrawn when the program ends.
TSystemCritical& SystemCritical();

} // namespace rvn

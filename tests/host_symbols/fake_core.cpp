// Stands in for SDR++'s core library: the Community Edition's has SourceManager::setGain,
// upstream's does not (it has other members of the class).
#if defined(_WIN32)
#define FAKE_CORE_EXPORT
#else
#define FAKE_CORE_EXPORT __attribute__((visibility("default")))
#endif

class FAKE_CORE_EXPORT SourceManager {
public:
    void tune(double frequency);
#ifdef FAKE_CORE_COMMUNITY
    void setGain(double gain);
#endif
private:
    double last_ = 0;
};

void SourceManager::tune(double frequency) { last_ = frequency; }
#ifdef FAKE_CORE_COMMUNITY
void SourceManager::setGain(double gain) { last_ = gain; }
#endif

// MinGW decorates C++ names as GCC does; the Windows core is built with MSVC, whose name the
// module definition file exports for this function.
extern "C" void fakeSetGain(SourceManager* manager, double gain) {
#ifdef FAKE_CORE_COMMUNITY
    manager->setGain(gain);
#else
    manager->tune(gain);
#endif
}

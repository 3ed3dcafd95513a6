#pragma once

#include <vector>

namespace Zelkor {

// A vector of pointers that owns its elements: destroying it deletes every non-null element (through
// the element's virtual destructor where it has one). Everything else is the vector's own; removing an
// element with erase() does not delete it. Not copyable (two copies would delete the same objects).
template <class T> class Pointainer : public std::vector<T*> {
public:
    Pointainer() = default;
    Pointainer(const Pointainer&) = delete;
    Pointainer& operator=(const Pointainer&) = delete;
    ~Pointainer() { deleteAll(); }

    // Deletes every element, front to back, and empties the vector.
    void deleteAll()
    {
        for (T* element : *this)
            delete element;
        this->clear();
    }
};

} // namespace Zelkor

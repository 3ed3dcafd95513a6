/*
 * Lets in many readers or one writer, with one pthread mutex, two condition variables and two
 * counts. A reader holds the mutex just long enough to change `readers`, while a writer keeps it
 * from lockW to unlockW, which shuts out everyone else. The writer count goes up before the wait
 * for readers, so a waiting writer already holds back new ones.
 */
#include "base/zkRWMutex.h"

namespace Zelkor::Thread {

ZkRWMutex::ZkRWMutex()
{
    pthread_cond_init(&condW, nullptr);
    pthread_cond_init(&condR, nullptr);
    pthread_mutex_init(&mutex, nullptr);
}

ZkRWMutex::~ZkRWMutex()
{
    pthread_mutex_destroy(&mutex);
    pthread_cond_destroy(&condW);
    pthread_cond_destroy(&condR);
}

void ZkRWMutex::lockR()
{
    pthread_mutex_lock(&mutex);
    while (writers != 0)
        pthread_cond_wait(&condR, &mutex);
    ++readers;
    pthread_mutex_unlock(&mutex);
}

bool ZkRWMutex::tryLockR()
{
    // A busy mutex counts as failure too, even if another reader holds it just for a moment.
    if (pthread_mutex_trylock(&mutex) != 0)
        return false;
    const bool free = writers == 0;
    if (free)
        ++readers;
    pthread_mutex_unlock(&mutex);
    return free;
}

// With mutex held: one reader fewer, with the wake-ups that may let others in.
void ZkRWMutex::leaveRead()
{
    --readers;
    if (writers == 0)
        pthread_cond_broadcast(&condR);
    if (readers == 0)
        pthread_cond_broadcast(&condW);
}

void ZkRWMutex::unlockR()
{
    pthread_mutex_lock(&mutex);
    leaveRead();
    pthread_mutex_unlock(&mutex);
}

void ZkRWMutex::lockW()
{
    pthread_mutex_lock(&mutex);
    ++writers;
    // The wait gives up the mutex, so the readers inside can get through unlockR.
    while (readers != 0)
        pthread_cond_wait(&condW, &mutex);
}

// With mutex held: the write claim given up, with the wake-ups that may let others in.
void ZkRWMutex::leaveWrite()
{
    --writers;
    if (writers == 0)
        pthread_cond_broadcast(&condR);
    if (readers == 0)
        pthread_cond_broadcast(&condW);
}

void ZkRWMutex::unlockW()
{
    // The mutex is still held from lockW, so it is not locked again here.
    leaveWrite();
    pthread_mutex_unlock(&mutex);
}

int ZkRWMutex::readerCount()
{
    pthread_mutex_lock(&mutex);
    const int count = readers;
    pthread_mutex_unlock(&mutex);
    return count;
}

// Includes writers that still wait for readers to leave.
int ZkRWMutex::writerCount()
{
    pthread_mutex_lock(&mutex);
    const int count = writers;
    pthread_mutex_unlock(&mutex);
    return count;
}

void ZkRWMutex::condWaitR(pthread_cond_t* cond)
{
    pthread_mutex_lock(&mutex);
    leaveRead();
    pthread_cond_wait(cond, &mutex);
    // `writers` needs no check here: a writer at work would still hold the mutex.
    ++readers;
    pthread_mutex_unlock(&mutex);
}

void ZkRWMutex::condWaitW(pthread_cond_t* cond)
{
    leaveWrite();
    pthread_cond_wait(cond, &mutex);
    ++writers;
    while (readers != 0)
        pthread_cond_wait(&condW, &mutex);
}

} // namespace Zelkor::Thread

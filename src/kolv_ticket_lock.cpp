// The ticket lock behind the library lock.
#include "kolv_ticket_lock.h"

namespace kolv {

void kolv_ticket_acquire(kolv_ticket_lock *l)
{
    pthread_mutex_lock(&l->m);
    unsigned mine = l->next++;
    while (mine != l->serving)
        pthread_cond_wait(&l->turn, &l->m);
    pthread_mutex_unlock(&l->m);
}

void kolv_ticket_release(kolv_ticket_lock *l)
{
    pthread_mutex_lock(&l->m);
    l->serving++;
    // Every waiter wakes and looks at its ticket; only the one served goes
    // on. The waiters are the host's threads that called in at once, a
    // handful at most, so one signal per waiter would save next to nothing.
    if (l->next != l->serving)
        pthread_cond_broadcast(&l->turn);
    pthread_mutex_unlock(&l->m);
}

}  // namespace kolv

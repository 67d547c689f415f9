// The ticket lock behind the library-wide session and every session.
#include "kolv_ticket_lock.h"

namespace kolv {

static pthread_cond_t *turn_of(kolv_ticket_lock *l, unsigned ticket)
{
    return &l->turn[ticket % KOLV_TICKET_TURNS];
}

int kolv_ticket_init(kolv_ticket_lock *l)
{
    if (pthread_mutex_init(&l->m, nullptr) != 0)
        return -1;
    for (int i = 0; i < KOLV_TICKET_TURNS; i++) {
        if (pthread_cond_init(&l->turn[i], nullptr) != 0) {
            while (i-- > 0)
                pthread_cond_destroy(&l->turn[i]);
            pthread_mutex_destroy(&l->m);
            return -1;
        }
    }
    l->next = l->serving = 0;
    return 0;
}

void kolv_ticket_destroy(kolv_ticket_lock *l)
{
    for (pthread_cond_t &c : l->turn)
        pthread_cond_destroy(&c);
    pthread_mutex_destroy(&l->m);
}

void kolv_ticket_acquire(kolv_ticket_lock *l)
{
    pthread_mutex_lock(&l->m);
    unsigned mine = l->next++;
    while (mine != l->serving)
        pthread_cond_wait(turn_of(l, mine), &l->m);
    pthread_mutex_unlock(&l->m);
}

void kolv_ticket_release(kolv_ticket_lock *l)
{
    pthread_mutex_lock(&l->m);
    l->serving++;
    // Only waiters whose tickets share the served ticket's slot wake: the
    // one served, and those more than KOLV_TICKET_TURNS places behind it,
    // which look at their ticket and sleep again.
    if (l->next != l->serving)
        pthread_cond_broadcast(turn_of(l, l->serving));
    pthread_mutex_unlock(&l->m);
}

}  // namespace kolv

// Client-pairing cancellations, chained per pairing id so that two cancellations of the same
// id never overlap and run in the order they were asked for. An id stays in the queue until a
// call queued with `remove` ends while still the last one queued for it.
export class CancellationQueue {
  private readonly chains = new Map<string, { tail: Promise<unknown>; last: number }>();
  private tickets = 0;

  constructor(private readonly changed: () => void) {}

  get active(): boolean {
    return this.chains.size > 0;
  }

  ids(): string[] {
    return [...this.chains.keys()];
  }

  enqueue<T>(id: string, remove: boolean, run: () => Promise<T>): Promise<T> {
    const wasEmpty = this.chains.size === 0;
    let chain = this.chains.get(id);
    if (!chain) {
      chain = { tail: Promise.resolve(), last: 0 };
      this.chains.set(id, chain);
    }
    const ticket = ++this.tickets;
    chain.last = ticket;
    const owned = chain;
    const result = owned.tail.then(run);
    owned.tail = result.then(
      () => this.settle(id, owned, ticket, remove),
      () => this.settle(id, owned, ticket, remove),
    );
    if (wasEmpty) this.changed();
    return result.then((value) => owned.tail.then(() => value));
  }

  private settle(id: string, chain: { last: number }, ticket: number, remove: boolean): void {
    if (!remove || chain.last !== ticket || this.chains.get(id) !== chain) return;
    this.chains.delete(id);
    if (this.chains.size === 0) this.changed();
  }
}

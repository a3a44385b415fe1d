// Orders bootstrap answers: only the newest request may apply, and every applied command
// answer makes older requests stale.
export class RevisionCounter {
  private value = 0;
  invalidate(): void {
    this.value += 1;
  }
  begin(): number {
    this.value += 1;
    return this.value;
  }
  isCurrent(revision: number): boolean {
    return revision === this.value;
  }
}

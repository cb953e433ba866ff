// Sequence diff of the in-page engine: the same search as the native line diff (exact Myers under a cost limit,
// then lines unique to both sides as anchors, else the furthest-reaching diagonal), so both sides give the same
// alignment. In place of the native deadline a count of work units bounds the work: the units the native side
// counts between its clock reads, with room for what the cost limit itself needs, so the count cuts in only
// where the native deadline would.

export type SeqOpType = 'equal' | 'insert' | 'delete' | 'replace'
export interface SeqOp {
  type: SeqOpType
  a0: number
  a1: number
  b0: number
  b1: number
}
export interface SequenceDiffResult {
  ops: SeqOp[]
  approximate: boolean
}
export type DiffAlgorithm = 'myers' | 'patience'

export const VISIT_BUDGET = 12_000_000
// Work units allowed per line and cost-limit round (the search under its cost limit needs less than one), up to
// about what the page gets through in the time the native deadline allows.
const WORK_PER_LINE_ROUND = 2
const MAX_WORK = 400_000_000
// Rounds of one middle-snake search before it settles for anchors or the furthest-reaching diagonal.
const MIN_COST_LIMIT = 256
const HIGH = 0x7fffffff

interface Range {
  off1: number
  lim1: number
  off2: number
  lim2: number
  minimal: boolean
  anchored: boolean
  bare: boolean
}
const range = (off1: number, lim1: number, off2: number, lim2: number, minimal = false, anchored = false, bare = false): Range => ({
  off1, lim1, off2, lim2, minimal, anchored, bare,
})

class Engine {
  readonly lchg: Uint8Array
  readonly rchg: Uint8Array
  approximate = false
  private stack: Range[] = []
  private kv: Int32Array | null = null
  private fOff = 0
  private bOff = 0
  private count1: Int32Array | null = null
  private count2: Int32Array | null = null
  private pos2: Int32Array | null = null
  private costLimit: number
  private visits = 0

  constructor(private a: Int32Array, private n: number, private b: Int32Array, private m: number, private distinct: number, private budget: number) {
    this.lchg = new Uint8Array(n)
    this.rchg = new Uint8Array(m)
    let limit = 1
    for (let diags = n + m + 3; diags !== 0; diags = Math.floor(diags / 4)) limit *= 2
    this.costLimit = Math.max(MIN_COST_LIMIT, limit)
    if (this.budget < 0) this.budget = Math.max(VISIT_BUDGET, Math.min(MAX_WORK, WORK_PER_LINE_ROUND * (n + m) * this.costLimit))
  }

  run(algorithm: DiffAlgorithm): void {
    this.stack.push(range(0, this.n, 0, this.m, false, algorithm === 'patience'))
    while (this.stack.length) this.step(this.stack.pop()!)
  }

  private charge(work: number): void {
    this.visits += work
    if (this.visits > this.budget) this.approximate = true
  }

  private markAll(r: Range): void {
    this.lchg.fill(1, r.off1, r.lim1)
    this.rchg.fill(1, r.off2, r.lim2)
  }

  private trim(r: Range): boolean {
    const a = this.a, b = this.b
    while (r.off1 < r.lim1 && r.off2 < r.lim2 && a[r.off1] === b[r.off2]) r.off1++, r.off2++
    while (r.off1 < r.lim1 && r.off2 < r.lim2 && a[r.lim1 - 1] === b[r.lim2 - 1]) r.lim1--, r.lim2--
    return r.off1 < r.lim1 && r.off2 < r.lim2
  }

  private step(r: Range): void {
    if (!this.trim(r)) {
      this.markAll(r)
      return
    }
    this.charge(r.lim1 - r.off1 + r.lim2 - r.off2)
    if (this.approximate) {
      if (!this.pushAnchoredGaps(r, false, false)) this.markAll(r)
      return
    }
    if (r.anchored) {
      if (!this.pushAnchoredGaps(r, true, true)) {
        r.anchored = false
        this.search(r)
      }
      return
    }
    this.search(r)
  }

  private search(r: Range): void {
    const L = this.costLimit
    if (!r.minimal && !r.bare && r.lim1 - r.off1 + (r.lim2 - r.off2) > 2 * L && this.distanceBound(r) > 2 * L + 2 && this.pushAnchoredGaps(r, false, true)) return
    const res = this.split(r, r.minimal ? HIGH : L)
    let bare = false
    if (res.kind === 'expired') {
      this.stack.push(r)
      return
    }
    if (res.kind === 'costly') {
      if (!r.bare && this.pushAnchoredGaps(r, false, true)) return
      bare = true
    }
    this.stack.push(range(res.x, r.lim1, res.y, r.lim2, res.hiMin, false, bare))
    this.stack.push(range(r.off1, res.x, r.off2, res.y, res.loMin, false, bare))
  }

  private ensureCounts(): void {
    if (this.count1) return
    this.count1 = new Int32Array(this.distinct)
    this.count2 = new Int32Array(this.distinct)
    this.pos2 = new Int32Array(this.distinct)
  }

  // Lower bound of the edit distance: n + m − 2 × an upper bound of the longest common subsequence.
  private distanceBound(r: Range): number {
    this.ensureCounts()
    this.charge(r.lim1 - r.off1 + r.lim2 - r.off2)
    const a = this.a, b = this.b, c1 = this.count1!, c2 = this.count2!, p2 = this.pos2!
    for (let i = r.off1; i < r.lim1; i++) c1[a[i]]++
    for (let j = r.off2; j < r.lim2; j++) {
      c2[b[j]]++
      p2[b[j]] = j
    }
    let common = 0
    const piles: number[] = []
    for (let i = r.off1; i < r.lim1; i++) {
      const id = a[i]
      if (c1[id] === 1 && c2[id] === 1) {
        const v = p2[id]
        const at = lowerBound(piles, v, (p) => p)
        if (at === piles.length) piles.push(v)
        else piles[at] = v
      } else if (c2[id]) {
        common += Math.min(c1[id], c2[id])
        c2[id] = 0
      }
    }
    common += piles.length
    for (let i = r.off1; i < r.lim1; i++) c1[a[i]] = 0
    for (let j = r.off2; j < r.lim2; j++) c2[b[j]] = 0
    return r.lim1 - r.off1 + (r.lim2 - r.off2) - 2 * common
  }

  private pushAnchoredGaps(r: Range, anchoredGaps: boolean, searchGaps: boolean): boolean {
    this.ensureCounts()
    this.charge(r.lim1 - r.off1 + r.lim2 - r.off2)
    const a = this.a, b = this.b, c1 = this.count1!, c2 = this.count2!, p2 = this.pos2!
    for (let i = r.off1; i < r.lim1; i++) c1[a[i]]++
    for (let j = r.off2; j < r.lim2; j++) {
      const id = b[j]
      if (c1[id] === 1) {
        c2[id]++
        p2[id] = j
      }
    }
    const anchorsA: number[] = []
    const anchorsB: number[] = []
    for (let i = r.off1; i < r.lim1; i++) {
      const id = a[i]
      if (c1[id] === 1 && c2[id] === 1) {
        anchorsA.push(i)
        anchorsB.push(p2[id])
      }
    }
    for (let i = r.off1; i < r.lim1; i++) c1[a[i]] = 0, c2[a[i]] = 0
    if (!anchorsA.length) return false
    const k = anchorsA.length
    const piles: number[] = []
    const prev = new Int32Array(k).fill(-1)
    for (let t = 0; t < k; t++) {
      const at = lowerBound(piles, anchorsB[t], (p) => anchorsB[p])
      if (at > 0) prev[t] = piles[at - 1]
      if (at === piles.length) piles.push(t)
      else piles[at] = t
    }
    let end1 = r.lim1, end2 = r.lim2
    const gap = (o1: number, l1: number, o2: number, l2: number) => {
      const g = range(o1, l1, o2, l2, false, anchoredGaps)
      if (searchGaps) this.stack.push(g)
      else {
        this.trim(g)
        this.markAll(g)
      }
    }
    for (let t = piles[piles.length - 1]; t >= 0; t = prev[t]) {
      const x = anchorsA[t], y = anchorsB[t]
      gap(x + 1, end1, y + 1, end2)
      end1 = x
      end2 = y
    }
    gap(r.off1, end1, r.off2, end2)
    return true
  }

  private split(r: Range, limit: number): { kind: 'snake' | 'costly' | 'expired'; x: number; y: number; loMin: boolean; hiMin: boolean } {
    if (!this.kv) {
      const diags = this.n + this.m + 3
      this.kv = new Int32Array(2 * diags)
      this.fOff = this.m + 1
      this.bOff = diags + this.m + 1
    }
    const kv = this.kv, F = this.fOff, B = this.bOff, a = this.a, b = this.b
    const dmin = r.off1 - r.lim2, dmax = r.lim1 - r.off2
    const fmid = r.off1 - r.off2, bmid = r.lim1 - r.lim2
    const odd = ((fmid - bmid) & 1) !== 0
    let fmin = fmid, fmax = fmid, bmin = bmid, bmax = bmid
    kv[F + fmid] = r.off1
    kv[B + bmid] = r.lim1
    for (let rounds = 1; ; rounds++) {
      if (fmin > dmin) kv[F + --fmin - 1] = -1
      else ++fmin
      if (fmax < dmax) kv[F + ++fmax + 1] = -1
      else --fmax
      for (let d = fmax; d >= fmin; d -= 2) {
        const lo = kv[F + d - 1], hi = kv[F + d + 1]
        let i1 = lo >= hi ? lo + 1 : hi
        let i2 = i1 - d
        while (i1 < r.lim1 && i2 < r.lim2 && a[i1] === b[i2]) i1++, i2++
        kv[F + d] = i1
        if (odd && bmin <= d && d <= bmax && kv[B + d] <= i1) return { kind: 'snake', x: i1, y: i2, loMin: true, hiMin: true }
      }
      if (bmin > dmin) kv[B + --bmin - 1] = HIGH
      else ++bmin
      if (bmax < dmax) kv[B + ++bmax + 1] = HIGH
      else --bmax
      for (let d = bmax; d >= bmin; d -= 2) {
        const lo = kv[B + d - 1], hi = kv[B + d + 1]
        let i1 = lo < hi ? lo : hi - 1
        let i2 = i1 - d
        while (i1 > r.off1 && i2 > r.off2 && a[i1 - 1] === b[i2 - 1]) i1--, i2--
        kv[B + d] = i1
        if (!odd && fmin <= d && d <= fmax && i1 <= kv[F + d]) return { kind: 'snake', x: i1, y: i2, loMin: true, hiMin: true }
      }
      this.charge(fmax - fmin + bmax - bmin + 2)
      if (this.approximate) return { kind: 'expired', x: 0, y: 0, loMin: true, hiMin: true }
      if (rounds >= limit) {
        let fxy = -1, fx = r.off1
        for (let d = fmax; d >= fmin; d -= 2) {
          let x = Math.min(kv[F + d], r.lim1), y = x - d
          if (y > r.lim2) x = r.lim2 + d, y = r.lim2
          if (x + y > fxy) fxy = x + y, fx = x
        }
        let bxy = Number.MAX_SAFE_INTEGER, bx = r.lim1
        for (let d = bmax; d >= bmin; d -= 2) {
          let x = Math.max(r.off1, kv[B + d]), y = x - d
          if (y < r.off2) x = r.off2 + d, y = r.off2
          if (x + y < bxy) bxy = x + y, bx = x
        }
        if (r.lim1 + r.lim2 - bxy < fxy - (r.off1 + r.off2)) return { kind: 'costly', x: fx, y: fxy - fx, loMin: true, hiMin: false }
        return { kind: 'costly', x: bx, y: bxy - bx, loMin: false, hiMin: true }
      }
    }
  }
}

function lowerBound(piles: number[], v: number, key: (p: number) => number): number {
  let lo = 0, hi = piles.length
  while (lo < hi) {
    const mid = (lo + hi) >> 1
    if (key(piles[mid]) < v) lo = mid + 1
    else hi = mid
  }
  return lo
}

function opsFromMarks(lc: Uint8Array, rc: Uint8Array): SeqOp[] {
  const ops: SeqOp[] = []
  const n = lc.length, m = rc.length
  let i = 0, j = 0
  while (i < n || j < m) {
    const si = i, sj = j
    if (i < n && j < m && !lc[i] && !rc[j]) {
      while (i < n && j < m && !lc[i] && !rc[j]) i++, j++
      ops.push({ type: 'equal', a0: si, a1: i, b0: sj, b1: j })
      continue
    }
    while (i < n && lc[i]) i++
    while (j < m && rc[j]) j++
    // Unchanged items run out together; leftovers (a fault in the marks) are shown as changed, never lost.
    if (i === si && j === sj) i = n, j = m
    const dl = i - si, dr = j - sj
    ops.push({ type: dl && dr ? 'replace' : dl ? 'delete' : 'insert', a0: si, a1: i, b0: sj, b1: j })
  }
  return ops
}

/** Diff of two id sequences (ids below `distinct`); `budget` (work units) defaults to one fitted to the sizes. */
export function diffIds(left: Int32Array, right: Int32Array, distinct: number, algorithm: DiffAlgorithm = 'myers', budget = -1): SequenceDiffResult {
  const n = left.length, m = right.length
  let head = 0
  while (head < n && head < m && left[head] === right[head]) head++
  let tail = 0
  while (tail < n - head && tail < m - head && left[n - 1 - tail] === right[m - 1 - tail]) tail++
  const n1 = n - head - tail, m1 = m - head - tail
  const lc = new Uint8Array(n), rc = new Uint8Array(m)
  let approximate = false
  if (n1 && m1) {
    // Items found on one side only can never match: set aside, the shortest script is unchanged.
    const seen = new Uint8Array(distinct)
    for (let i = head; i < head + n1; i++) seen[left[i]] |= 1
    for (let j = head; j < head + m1; j++) seen[right[j]] |= 2
    const fa: number[] = [], ma: number[] = [], fb: number[] = [], mb: number[] = []
    for (let i = head; i < head + n1; i++) {
      if (seen[left[i]] === 3) fa.push(left[i]), ma.push(i)
      else lc[i] = 1
    }
    for (let j = head; j < head + m1; j++) {
      if (seen[right[j]] === 3) fb.push(right[j]), mb.push(j)
      else rc[j] = 1
    }
    const e = new Engine(Int32Array.from(fa), fa.length, Int32Array.from(fb), fb.length, distinct, budget)
    e.run(algorithm)
    for (let t = 0; t < fa.length; t++) lc[ma[t]] = e.lchg[t]
    for (let t = 0; t < fb.length; t++) rc[mb[t]] = e.rchg[t]
    approximate = e.approximate
  } else {
    lc.fill(1, head, head + n1)
    rc.fill(1, head, head + m1)
  }
  return { ops: opsFromMarks(lc, rc), approximate }
}

/** Diff of two text sequences; equality is text equality. */
export function diffSequences(left: readonly string[], right: readonly string[], algorithm: DiffAlgorithm = 'myers'): SequenceDiffResult {
  const ids = new Map<string, number>()
  const intern = (xs: readonly string[]) => {
    const out = new Int32Array(xs.length)
    for (let i = 0; i < xs.length; i++) {
      let id = ids.get(xs[i])
      if (id === undefined) ids.set(xs[i], (id = ids.size))
      out[i] = id
    }
    return out
  }
  const l = intern(left)
  const r = intern(right)
  return diffIds(l, r, ids.size, algorithm)
}

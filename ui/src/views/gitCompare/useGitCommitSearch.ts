import { computed, ref, shallowRef, type ShallowRef } from 'vue'
import * as git from './gitApi'
import { LatestGuard } from './gitLogic'
import type { GitCommitInfo, GitCompareResult, GitRepoInfo } from './gitTypes'

// The commits tab: the compared range's commits or a search of the whole repository; it outlives the tab switches.
export function useGitCommitSearch(repo: ShallowRef<GitRepoInfo | null>, result: ShallowRef<GitCompareResult | null>,
  allBranches: () => boolean, fail: (e: unknown) => void) {
  const scope = ref<'range' | 'repo'>('range')
  const query = ref('')
  const searched = shallowRef<GitCommitInfo[] | null>(null)
  const searching = ref(false)
  const guard = new LatestGuard()
  let timer: ReturnType<typeof setTimeout> | undefined

  const shown = computed(() => {
    const inRange = scope.value === 'range' && !!result.value?.commits.length
    const base = inRange ? result.value!.commits : (searched.value ?? repo.value?.commits ?? [])
    const q = query.value.trim().toLowerCase()
    if (!q || (!inRange && searched.value)) return base
    return base.filter((c) => [c.shortHash, c.hash, c.subject, c.author].some((t) => t.toLowerCase().includes(q)))
  })

  async function run() {
    clearTimeout(timer)
    const info = repo.value
    if (!info || scope.value !== 'repo') return
    const n = guard.next('search')
    searching.value = true
    try {
      const list = await git.searchCommits(info.repoRoot, query.value, allBranches())
      if (guard.isLatest('search', n)) searched.value = list
    } catch (e) { if (guard.isLatest('search', n)) fail(e) } finally { if (guard.isLatest('search', n)) searching.value = false }
  }

  function onQuery(enter: boolean) {
    clearTimeout(timer)
    if (enter) { scope.value = 'repo'; void run(); return }
    if (scope.value === 'repo') timer = setTimeout(run, 260)
  }

  return { scope, query, searched, searching, shown, run, onQuery, dispose: () => clearTimeout(timer) }
}

export type GitCommitSearch = ReturnType<typeof useGitCommitSearch>

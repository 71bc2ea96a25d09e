// The workspace both app benchmarks store: 24 projects, tasks spread over them, a fifth done,
// most with a due date and two thirds with a note. It uses nothing outside itself, so a
// benchmark may also send its source to the page and make the workspace there.
export function makeWorkspace(taskCount) {
  const colors = ['#ff7a59', '#6f5cff', '#28b487', '#f4b63f', '#2f9bff', '#ff5c8a'];
  const priorities = ['low', 'medium', 'high'];
  const projects = Array.from({ length: 24 }, (_, p) => ({
    id: `project-1765800000000-${100000 + p}`,
    name: `Project number ${p}`,
    description: p % 2 ? 'A description of what this project is about' : '',
    color: colors[p % 6],
    createdAt: '2026-12-01T09:30:00.000Z',
  }));
  const tasks = Array.from({ length: taskCount }, (_, t) => ({
    id: `task-1765800000000-${100000 + t}`,
    projectId: projects[t % 24].id,
    title: `Follow up on item ${t} with the team`,
    note:
      t % 3 ? 'Some notes: remember the "details", the dates and who asked.\nA second line.' : '',
    dueDate: t % 4 ? `2026-12-${10 + (t % 18)}` : '',
    priority: priorities[t % 3],
    completed: t % 5 === 0,
    createdAt: '2026-12-01T09:30:00.000Z',
    completedAt: t % 5 === 0 ? '2026-12-02T10:00:00.000Z' : null,
  }));
  return { projects, tasks };
}
